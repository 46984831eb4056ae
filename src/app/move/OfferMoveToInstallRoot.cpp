/*
 * Wires the move offer to the real process: its executable path, identity, XDG folders, dialogs
 * and session bus. The cheap path checks come first, so a start that gets no offer returns before
 * GTK is initialised here.
 */
#include <vector>

#include <gtk/gtk.h>

#include "app/move/AutostartEntry.h"
#include "app/move/GDBusRunningCopies.h"
#include "app/move/GtkMoveDialogs.h"
#include "app/move/MoveOffer.h"
#include "identity/ApplicationIdentity.h"
#include "support/Files.h"
#include "system/AppRelaunch.h"
#include "updates/InstallRoot.h"

namespace velmora {

namespace fs = std::filesystem;

bool relaunchInstalled(const fs::path& executable, const std::vector<std::string>& arguments)
{
    return AppRelaunch::start(executable, arguments);
}

bool offerMoveToInstallRoot()
{
    std::error_code error;
    // The kernel's link names the program actually running, whatever argv[0] or the working
    // directory says.
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return false;
    const auto& bundle = ApplicationIdentity::bundleID();
    const auto root = InstallRoot::forBundle(bundle);
    const auto package = decideMoveOffer(ApplicationIdentity::channel(), executable, root);
    if (!package)
        return false;
    // Unlike gtk_init, the check variant returns false instead of ending the process when no
    // display can be opened.
    if (!gtk_init_check(nullptr, nullptr))
        return false; // no display to ask on: run as we are

    GtkMoveDialogs dialogs;
    GDBusRunningCopies copies{bundle};
    const MoveTarget target{.bundleIdentifier = bundle,
        .appName = ApplicationIdentity::appName(),
        .installRoot = root,
        .dataHome = xdgDataHome()};
    const auto autostart = xdgConfigHome() / "autostart" / (bundle + ".desktop");
    // The autostart path is captured by value. The arguments for the new copy are fetched only
    // when the relaunch happens.
    const MoveActions actions{
        .relaunch
        = [](const fs::path& installed) { return relaunchInstalled(installed, AppRelaunch::currentArguments()); },
        .repointAutostart
        = [autostart](const fs::path& from, const fs::path& to) { (void)repointAutostartEntry(autostart, from, to); },
    };
    // Declined, failed and notStarted all give false, so this copy runs on.
    return offerMove(*package, target, dialogs, copies, actions) == MoveOutcome::relaunched;
}

} // namespace velmora

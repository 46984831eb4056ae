// The application's entry: velmora [--autostart]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <gtk/gtk.h>

#include "app/move/MoveOffer.h"
#include "app/shell/VelmoraApplication.h"
#include "identity/ApplicationIdentity.h"
#include "system/AtSpiThread.h"
#include "system/WebKitPageHost.h"
#include "system/X11Connection.h"
#include "updates/InstallRoot.h"

int main(int argc, char** argv)
{
    using namespace velmora;

    // Before anything could start a thread or a web process.
    WebKitPageHost::paintOnTheProcessor();

    // Our own flag stays out of GTK's sight, which would refuse it; the application gets
    // it back below.
    bool loginLaunch = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--autostart") == 0)
            loginLaunch = true;
        else
            arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);

    // An installation a crash left half done is finished or undone before anything runs.
    try {
        InstallRoot{InstallRoot::forBundle(ApplicationIdentity::bundleID())}.recover();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora: the installation folder could not be repaired: %s\n", error.what());
    }

    // X11 only: shortcuts, reading other windows and pasting all speak X11.
    X11Connection::initThreads();
    AtSpiThread::keepToolkitBridgeAway();
    gdk_set_allowed_backends("x11");
    int gtkArgc = static_cast<int>(arguments.size()) - 1;
    char** gtkArgv = arguments.data();
    if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
        std::fprintf(stderr, "velmora: needs an X11 display (DISPLAY is not set or cannot be opened).\n");
        return 1;
    }

    // An unpacked download offers to install itself, before this copy claims the
    // application's name on the bus (a second copy would only hand itself to the first).
    if (offerMoveToInstallRoot())
        return 0;

    std::vector<char*> applicationArguments{gtkArgv, gtkArgv + gtkArgc};
    static char autostart[] = "--autostart";
    if (loginLaunch)
        applicationArguments.push_back(autostart);
    applicationArguments.push_back(nullptr);
    VelmoraApplication application;
    return application.run(static_cast<int>(applicationArguments.size()) - 1, applicationArguments.data());
}

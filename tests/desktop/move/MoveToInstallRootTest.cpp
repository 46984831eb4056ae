// The offer to install an unpacked copy, accepted, on the test desktop's session bus and
// under its temporary HOME: a running copy is asked to quit over the bus and ends, the
// tree lands in the install root, the menu entry and the repointed autostart entry pass
// desktop-file-validate, and the installed copy starts only once the offering process
// has ended.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/move/AutostartEntry.h"
#include "app/move/GDBusRunningCopies.h"
#include "app/move/MoveOffer.h"
#include "support/FakeMove.h"
#include "support/Files.h"
#include "support/PackageFixture.h"
#include "updates/DesktopEntry.h"
#include "updates/InstallRoot.h"
#include "updates/PackageManifest.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr auto kBundle = "app.velmora.consumer";

// Waits (bounded) until `fd` is readable or closed by its writer; reads what came.
std::string readWhenReady(int fd, int milliseconds)
{
    std::string text;
    pollfd descriptor{.fd = fd, .events = POLLIN, .revents = 0};
    while (::poll(&descriptor, 1, milliseconds) > 0) {
        char buffer[256];
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.find('\n') != std::string::npos)
            break;
    }
    return text;
}

int validate(const fs::path& entry)
{
    const auto command = "desktop-file-validate '" + entry.string() + "'";
    return std::system(command.c_str());
}

// Another running copy: a GApplication with this identifier that ends on its "quit"
// action. Tells the test through `ready` once it holds the name.
pid_t startRunningCopy(int ready)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    GApplication* application = g_application_new(kBundle, G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), application);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
        const int fd = GPOINTER_TO_INT(data);
        (void)::write(fd, "up\n", 3);
        ::close(fd);
    }),
        GINT_TO_POINTER(ready));
    g_application_hold(application);
    const int status = g_application_run(application, 0, nullptr);
    ::_exit(status);
}

TEST(MoveToInstallRootTest, AnAcceptedOfferInstallsAndHandsOverOnceThisProcessEnded)
{
    const auto downloads = fs::path{std::getenv("HOME")} / "Downloads/velmora-42";
    const auto payload = downloads / "payload";
    testing::writeStubPayload(payload, 42);
    // The installed copy reports whether the offering process was still there when it started.
    writeFileAtomically(payload / "bin/velmora",
        "#!/bin/sh\n"
        "state=$(sed -n 's/^.*) \\(.\\).*$/\\1/p' \"/proc/$VELMORA_OFFERING_PID/stat\" 2>/dev/null)\n"
        "if [ -z \"$state\" ] || [ \"$state\" = Z ]; then ended=yes; else ended=no; fi\n"
        "echo \"started $* offering-ended=$ended\" > \"$VELMORA_STUB_FIFO\"\n",
        0755);
    const auto text = encodePackageManifest(testing::manifestOf(payload, kBundle, 42, "online"));
    writeFileAtomically(downloads / "MANIFEST.json", text, 0644);
    writeFileAtomically(downloads / "MANIFEST.sig", testing::testSigningKey().sign(text), 0644);
    const auto unpacked = payload / "bin/velmora";

    // Launch at login was switched on while the copy ran from the download.
    const auto autostart = xdgConfigHome() / "autostart" / (std::string{kBundle} + ".desktop");
    createDirectories(autostart.parent_path(), 0700);
    writeFileAtomically(autostart,
        "[Desktop Entry]\nType=Application\nName=墨川 随心落笔\nExec=" + desktopExecArgument(unpacked.string())
            + " --autostart\nX-GNOME-Autostart-enabled=true\n",
        0644);

    int readyPipe[2];
    ASSERT_EQ(::pipe(readyPipe), 0);
    const pid_t runningCopy = startRunningCopy(readyPipe[1]);
    ::close(readyPipe[1]);
    ASSERT_EQ(readWhenReady(readyPipe[0], 10'000), "up\n");
    ::close(readyPipe[0]);

    const auto fifo = fs::path{std::getenv("HOME")} / "started.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int started = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(started, 0);
    ::setenv("VELMORA_STUB_FIFO", fifo.c_str(), 1);

    const auto root = InstallRoot::forBundle(kBundle);
    const pid_t offering = ::fork();
    if (offering == 0) {
        ::setenv("VELMORA_OFFERING_PID", std::to_string(::getpid()).c_str(), 1);
        std::vector<std::string> log;
        testing::FakeMoveDialogs dialogs{log, true};
        GDBusRunningCopies copies{kBundle};
        const MoveTarget target{
            .bundleIdentifier = kBundle, .appName = "墨川 随心落笔", .installRoot = root, .dataHome = xdgDataHome()};
        const MoveActions actions{
            .relaunch = [](const fs::path& installed) { return relaunchInstalled(installed, {"--from-move"}); },
            .repointAutostart = [autostart](const fs::path& from,
                                    const fs::path& to) { (void)repointAutostartEntry(autostart, from, to); },
        };
        const auto package = decideMoveOffer(PackageChannel::online, unpacked, root);
        const bool handedOver
            = package && offerMove(*package, target, dialogs, copies, actions) == MoveOutcome::relaunched;
        ::_exit(handedOver ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(offering, &status, 0), offering);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The running copy was asked and has ended.
    int copyStatus = 0;
    EXPECT_EQ(::waitpid(runningCopy, &copyStatus, WNOHANG), runningCopy);

    EXPECT_EQ(readWhenReady(started, 15'000), "started --from-move offering-ended=yes\n");
    ::close(started);

    EXPECT_EQ(InstallRoot{root}.currentVersion(), root / "versions/42");
    EXPECT_EQ(testing::describeForComparison(root / "current/"), testing::describeForComparison(payload));
    const auto menuEntry = xdgDataHome() / "applications" / (std::string{kBundle} + ".desktop");
    EXPECT_EQ(validate(menuEntry), 0);
    EXPECT_EQ(validate(autostart), 0);
    const auto repointed = readFileIfExists(autostart).value_or("");
    EXPECT_NE(repointed.find("Exec=" + desktopExecArgument((root / "current/bin/velmora").string()) + " --autostart\n"),
        std::string::npos)
        << repointed;
    EXPECT_NE(repointed.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos);
}

} // namespace
} // namespace velmora

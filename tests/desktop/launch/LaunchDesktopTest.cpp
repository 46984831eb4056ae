/*
 * Runs a separate probe program as a child process and judges it from outside, by its exit status,
 * the lines it appends to a record file and what the X server says about its window. The first
 * recorded line is the main window's id, and the tests ask the server about that id over their own
 * display connection. Nothing signals a change, so the tests poll through the executor's runUntil.
 */
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/ManualExecutor.h"
#include "support/TempDirectory.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace velmora {
namespace {

// The probe, started as the desktop would start it, with its record file and identifier.
class Probe {
public:
    Probe(const std::string& id, const std::filesystem::path& record, std::vector<std::string> arguments)
    {
        std::vector<std::string> words{VELMORA_LAUNCH_PROBE};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers go into the strings' own buffers, so the list must be complete before the
        // first is taken: a later insertion could move the strings.
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment{"VELMORA_PROBE_ID=" + id, "VELMORA_PROBE_RECORD=" + record.string()};
        // Inherited probe variables are dropped so that the two set above are the only ones; the
        // rest, such as DISPLAY, pass through.
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text{*entry};
            if (!text.starts_with("VELMORA_PROBE_"))
                environment.emplace_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // The path is used as given, with no PATH search. Failure comes back as a nonzero error
        // number, and -1 then marks that there is no child to wait for.
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
    }
    ~Probe()
    {
        // A stored status means the child was already reaped, and its pid may belong to another
        // process by now.
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    // Its exit status once it has ended; nothing while it runs.
    std::optional<int> status()
    {
        // A child can be reaped only once, so the status is kept for later calls. A death by
        // signal counts as 128 plus its number: SIGTERM, 15, gives 143.
        if (!m_status && m_pid > 0) {
            int raw = 0;
            if (::waitpid(m_pid, &raw, WNOHANG) == m_pid)
                m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct LaunchDesk : ::testing::Test {
    testing::TempDirectory folder;
    // Built from the folder, so it must be declared after it.
    std::filesystem::path record = folder / "record";
    ManualExecutor wait;
    Display* display = XOpenDisplay(nullptr);

    ~LaunchDesk() override { XCloseDisplay(display); }

    [[nodiscard]] std::vector<std::string> lines() const
    {
        // Read afresh from the start on every call; a file not yet created gives an empty list.
        std::vector<std::string> result;
        std::ifstream file{record};
        for (std::string line; std::getline(file, line);)
            result.push_back(line);
        return result;
    }
    [[nodiscard]] bool viewable(Window window) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    }
    [[nodiscard]] Window activeWindow() const
    {
        const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window window = 0;
        // Xlib hands back format 32 items as longs, whatever their size on the wire, hence the
        // cast. Without the property the result stays 0.
        if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format,
                &count, &after, &data)
                == Success
            && data && count == 1)
            window = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return window;
    }
    // The main window the probe reported, once it has.
    Window mainWindow()
    {
        if (!wait.runUntil([&] { return !lines().empty(); }))
            return 0;
        return std::stoul(lines().front());
    }
};

// Started at login the main window is built but not shown; starting the program again
// hands over to the running copy, which shows that same window, focused, while the second
// start ends at once with status 0.
TEST_F(LaunchDesk, ALoginLaunchHidesTheWindowAndASecondStartShowsIt)
{
    Probe first{"app.velmora.test.login", record, {"--autostart"}};
    ASSERT_TRUE(first.started());
    const auto window = mainWindow();
    ASSERT_NE(window, 0u);
    XSync(display, False);
    EXPECT_FALSE(viewable(window));

    Probe second{"app.velmora.test.login", record, {}};
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(wait.runUntil([&] { return second.status().has_value(); }));
    EXPECT_EQ(second.status(), 0);
    ASSERT_TRUE(wait.runUntil([&] { return lines().size() >= 2; }));
    // The exact match also shows that the second start recorded no window of its own.
    EXPECT_EQ(lines(), (std::vector<std::string>{std::to_string(window), "reopen"}));
    EXPECT_TRUE(wait.runUntil([&] { return viewable(window) && activeWindow() == window; }));
    EXPECT_FALSE(first.status().has_value());
}

TEST_F(LaunchDesk, AnOrdinaryLaunchShowsTheWindow)
{
    Probe first{"app.velmora.test.ordinary", record, {}};
    ASSERT_TRUE(first.started());
    const auto window = mainWindow();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(wait.runUntil([&] { return viewable(window); }));
}

} // namespace
} // namespace velmora

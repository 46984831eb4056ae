#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <glib.h>

#include "identity/ApplicationIdentity.h"
#include "identity/PackageChannel.h"
#include "input/ShortcutCombo.h"
#include "support/StatusNotifierWatcher.h"
#include "system/X11Connection.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::StatusNotifierWatcher;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

// The application as a child process; its exit status once it ended.
class App {
public:
    explicit App(std::vector<std::string> arguments = {})
    {
        std::vector<char*> argv{const_cast<char*>(std::getenv("VELMORA_APP"))};
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid, &error)) {
            ADD_FAILURE() << "cannot start the application: " << error->message;
            g_clear_error(&error);
            return;
        }
        g_child_watch_add(m_pid, &App::ended, this);
    }
    ~App()
    {
        if (m_pid && !m_status) {
            kill(m_pid, SIGKILL);
            pumpUntil([this] { return m_status.has_value(); }, 10s);
        }
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    [[nodiscard]] const std::optional<int>& status() const noexcept { return m_status; }

private:
    static void ended(GPid pid, gint status, gpointer data)
    {
        auto* self = static_cast<App*>(data);
        g_spawn_close_pid(pid);
        self->m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    GPid m_pid = 0;
    std::optional<int> m_status;
};

// The desktop's windows, read on a connection of the test's own. A window may vanish
// while it is read: X11Connection logs that error and carries on.
class Windows {
public:
    Windows() : m_x(), m_display(m_x.display()) {}

    std::optional<std::string> text(Window window, const char* property) const
    {
        XTextProperty value{};
        if (!XGetTextProperty(m_display, window, &value, XInternAtom(m_display, property, False)) || !value.value)
            return std::nullopt;
        std::string text{reinterpret_cast<char*>(value.value), value.nitems};
        XFree(value.value);
        return text;
    }

    // The client windows with the role, mapped or not.
    std::vector<Window> withRole(const std::string& role) const
    {
        std::vector<Window> found;
        collect(DefaultRootWindow(m_display), role, found);
        return found;
    }

    bool viewable(Window window) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    std::optional<Window> shownMain() const
    {
        for (auto window : withRole("consumer-main"))
            if (viewable(window))
                return window;
        return std::nullopt;
    }

    void close(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[1] = 2; // from a pager, as a user's click would be
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_display);
    }

    void sync() const { XSync(m_display, False); }

private:
    void collect(Window window, const std::string& role, std::vector<Window>& found) const
    {
        if (text(window, "WM_WINDOW_ROLE") == role)
            found.push_back(window);
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            collect(children[i], role, found);
        if (children)
            XFree(children);
    }

    X11Connection m_x;
    Display* m_display;
};

std::string appName()
{
    // The build tree's application is the local-test channel's.
    return std::string{velmora::appName(PackageChannel::localTest)};
}

struct Row {
    std::string label;
    bool enabled;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << (row.enabled ? "[" : "(") << row.label << (row.enabled ? "]" : ")");
}

// The visible rows; a separator reads "--".
std::vector<Row> shownRows(const std::vector<StatusNotifierWatcher::MenuRow>& menu)
{
    std::vector<Row> rows;
    for (const auto& row : menu)
        if (row.visible)
            rows.push_back(row.type == "separator" ? Row{"--", true} : Row{row.label, row.enabled});
    return rows;
}

std::int32_t rowId(const std::vector<StatusNotifierWatcher::MenuRow>& menu, const std::string& label)
{
    for (const auto& row : menu)
        if (row.label == label)
            return row.id;
    ADD_FAILURE() << "no row " << label;
    return -1;
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pumpUntil([this] { return watcher.owned(); })); }

    StatusNotifierWatcher::Item awaitItem()
    {
        EXPECT_TRUE(pumpUntil([this] { return !watcher.items().empty(); })) << "the tray item never registered";
        return watcher.items().empty() ? StatusNotifierWatcher::Item{} : watcher.items().front();
    }

    StatusNotifierWatcher watcher;
    Windows windows;
};

TEST_F(Tray, RegistersWithTheRowsOfASignedOutStart)
{
    App app{{"--autostart"}};
    const auto item = awaitItem();
    ASSERT_FALSE(item.bus.empty());
    EXPECT_EQ(watcher.itemProperty(item, "Title"), appName());
    EXPECT_EQ(watcher.itemProperty(item, "IconName"), "feather");
    const auto themePath = watcher.itemProperty(item, "IconThemePath");
    ASSERT_TRUE(themePath);
    EXPECT_TRUE(g_str_has_suffix(themePath->c_str(), "Interface/assets")) << *themePath;

    const auto menu = watcher.menu(item);
    std::string keys;
    for (const auto& key : ShortcutCombo::voiceStart(PackageChannel::localTest).keys())
        keys += key;
    const std::vector<Row> expected{{appName(), false}, {"打开" + appName(), true}, {"开始说话（" + keys + "）", false},
        {"请先在主窗口登录", false}, {"--", true}, {"退出" + appName(), true}};
    EXPECT_EQ(shownRows(menu), expected);
    // A login launch builds the main window but does not show it.
    windows.sync();
    EXPECT_FALSE(windows.shownMain());
}

TEST_F(Tray, OpenShowsTheMainWindowAndBuildsANewOneAfterItWasClosed)
{
    App app{{"--autostart"}};
    const auto item = awaitItem();
    auto menu = watcher.menu(item);
    watcher.click(item, rowId(menu, "打开" + appName()));
    std::optional<Window> shown;
    ASSERT_TRUE(pumpUntil([&] { return (shown = windows.shownMain()).has_value(); })) << "no main window";
    EXPECT_EQ(windows.text(*shown, "_NET_WM_NAME"), appName());

    windows.close(*shown);
    ASSERT_TRUE(pumpUntil([&] { return windows.withRole("consumer-main").empty(); })) << "the window stayed";
    EXPECT_FALSE(app.status()) << "closing the window ended the application";

    watcher.click(item, rowId(menu, "打开" + appName()));
    ASSERT_TRUE(pumpUntil([&] { return windows.shownMain().has_value(); })) << "no new main window";
    EXPECT_EQ(windows.withRole("consumer-main").size(), 1u);
}

TEST_F(Tray, QuitEndsTheProcessWithStatusZero)
{
    App app;
    const auto item = awaitItem();
    ASSERT_TRUE(pumpUntil([&] { return windows.shownMain().has_value(); })) << "an ordinary start shows the window";
    watcher.click(item, rowId(watcher.menu(item), "退出" + appName()));
    ASSERT_TRUE(pumpUntil([&] { return app.status().has_value(); }));
    EXPECT_EQ(*app.status(), 0);
}

TEST_F(Tray, ASecondLaunchShowsTheFirstOnesWindowAndEnds)
{
    App first{{"--autostart"}};
    const auto item = awaitItem();
    App second;
    ASSERT_TRUE(pumpUntil([&] { return second.status().has_value(); }));
    EXPECT_EQ(*second.status(), 0);
    ASSERT_TRUE(pumpUntil([&] { return windows.shownMain().has_value(); }));
    EXPECT_EQ(watcher.items().size(), 1u);
    EXPECT_FALSE(first.status());
}

} // namespace
} // namespace velmora

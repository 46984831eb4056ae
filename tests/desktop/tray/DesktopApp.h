#pragma once

// The real application as a child process on the test desktop, and the desktop's windows
// as another X client sees them. Shared by the tray and the whole-application tests.

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

#include "support/MainLoop.h"
#include "support/StatusNotifierWatcher.h"
#include "system/X11Connection.h"

namespace velmora::desktop {

using namespace std::chrono_literals;

using testing::pumpUntil;

// The application as a child process; its exit status once it ended.
class App {
public:
    // `environment`: variables set for the application on top of the test's own;
    // `executable`: another copy of the application than the built one ($VELMORA_APP).
    explicit App(std::vector<std::string> arguments = {},
        const std::vector<std::pair<std::string, std::string>>& environment = {}, std::string executable = {})
    {
        if (executable.empty())
            executable = std::getenv("VELMORA_APP");
        std::vector<char*> argv{executable.data()};
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        gchar** envp = g_get_environ();
        for (const auto& [name, value] : environment)
            envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
        GError* error = nullptr;
        const bool started
            = g_spawn_async(nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid, &error);
        g_strfreev(envp);
        if (!started) {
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
    [[nodiscard]] GPid pid() const noexcept { return m_pid; }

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
    Windows() : m_x(), m_display(m_x.display()) { }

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
        XSendEvent(
            m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_display);
    }

    void sync() const { XSync(m_display, False); }
    [[nodiscard]] Display* display() const noexcept { return m_display; }

    // A 32-bit CARDINAL property (_NET_WM_PID, say).
    std::optional<unsigned long> cardinal(Window window, const char* property) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 1, False,
            XA_CARDINAL, &type, &format, &count, &after, &data);
        std::optional<unsigned long> value;
        if (status == Success && data && format == 32 && count == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    }

    // The process of the window the window manager has made active.
    std::optional<unsigned long> activePid() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(m_display, DefaultRootWindow(m_display),
            XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
            &data);
        Window active = 0;
        if (status == Success && data && format == 32 && count == 1)
            active = *reinterpret_cast<Window*>(data);
        if (data)
            XFree(data);
        return active ? cardinal(active, "_NET_WM_PID") : std::nullopt;
    }

    // The root's children that are mapped and override-redirect (popups the window manager
    // does not frame) and belong to process `pid`.
    std::vector<Window> shownPopupsOf(unsigned long pid) const
    {
        std::vector<Window> found;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.override_redirect
                && attributes.map_state == IsViewable && cardinal(children[i], "_NET_WM_PID") == pid)
                found.push_back(children[i]);
        }
        if (children)
            XFree(children);
        return found;
    }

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

// A tray menu row as a test compares it.
struct Row {
    std::string label;
    bool enabled;
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << (row.enabled ? "[" : "(") << row.label << (row.enabled ? "]" : ")");
}

// The visible rows; a separator reads "--".
inline std::vector<Row> shownRows(const std::vector<testing::StatusNotifierWatcher::MenuRow>& menu)
{
    std::vector<Row> rows;
    for (const auto& row : menu)
        if (row.visible)
            rows.push_back(row.type == "separator" ? Row{"--", true} : Row{row.label, row.enabled});
    return rows;
}

inline std::int32_t rowId(const std::vector<testing::StatusNotifierWatcher::MenuRow>& menu, const std::string& label)
{
    for (const auto& row : menu)
        if (row.label == label)
            return row.id;
    ADD_FAILURE() << "no row " << label;
    return -1;
}

} // namespace velmora::desktop

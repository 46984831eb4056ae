#pragma once

// Typing on the test display as a user would (XTest, by physical key), and waiting for
// what it causes on this thread's GLib main context with a bounded deadline.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <glib.h>
#include <poll.h>

#include "support/MainLoop.h"
#include "system/X11Keyboard.h"

namespace velmora::testing {

// The next event of `mask` for `window` on another client's connection; false when none
// comes before the deadline.
inline bool nextWindowEvent(Display* display, Window window, long mask, XEvent* event,
    std::chrono::milliseconds limit = std::chrono::seconds{10})
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!XCheckWindowEvent(display, window, mask, event)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, 10);
    }
    return true;
}

// A client of its own that types by physical key (XKB name), never through a keysym.
class Typist {
public:
    Typist() : m_keyboard(nullptr, nullptr) { }

    [[nodiscard]] Display* display() const { return m_keyboard.connection().display(); }
    [[nodiscard]] unsigned keycode(std::string_view name) const { return m_keyboard.keycode(name); }

    void down(std::string_view name) { key(name, true); }
    void up(std::string_view name) { key(name, false); }
    // Holds `modifiers`, taps `name`, lets the modifiers go.
    void chord(std::initializer_list<std::string_view> modifiers, std::string_view name)
    {
        for (const auto modifier : modifiers)
            down(modifier);
        down(name);
        up(name);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
            up(*it);
    }
    void click(unsigned button)
    {
        XTestFakeButtonEvent(display(), button, True, CurrentTime);
        XTestFakeButtonEvent(display(), button, False, CurrentTime);
        XSync(display(), False);
    }

private:
    void key(std::string_view name, bool press)
    {
        XTestFakeKeyEvent(display(), m_keyboard.keycode(name), press ? True : False, CurrentTime);
        XSync(display(), False);
    }

    X11Keyboard m_keyboard;
};

} // namespace velmora::testing

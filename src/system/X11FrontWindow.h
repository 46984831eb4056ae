#pragma once

#include <memory>

#include "insertion/FrontWindow.h"

namespace velmora {

class X11Connection;

// The front application on an EWMH window manager: the window in _NET_ACTIVE_WINDOW,
// its process told by the X server itself (the X-Resource extension) where it can,
// else by the window's own _NET_WM_PID, and its WM_CLASS. Its own connection, used on
// the UI thread only.
class X11FrontWindow final : public FrontWindow {
public:
    // Throws X11Error when the display cannot be opened.
    X11FrontWindow();
    ~X11FrontWindow() override;

    [[nodiscard]] std::optional<FrontApplication> front() override;
    [[nodiscard]] ProcessId ownProcess() const override;
    [[nodiscard]] std::optional<std::string> applicationName(ProcessId pid) override;
    // Reads /proc: a child of `pid` whose controlling terminal is a pseudo-terminal.
    [[nodiscard]] bool runsTerminal(ProcessId pid) override;

private:
    [[nodiscard]] std::optional<ProcessId> processOf(unsigned long window) const;
    [[nodiscard]] std::string windowClass(unsigned long window) const;

    std::unique_ptr<X11Connection> m_x;
    bool m_hasXRes = false;
};

} // namespace velmora

#pragma once

#include <functional>
#include <optional>
#include <sys/types.h>

namespace velmora {

// The application among the desktop's windows: whether one of its windows has the focus,
// which process owns the active window, and bringing the main window forward. UI thread.
class AppActivation {
public:
    virtual ~AppActivation() = default;

    [[nodiscard]] virtual bool isActive() const = 0;
    [[nodiscard]] virtual std::optional<pid_t> frontmostPid() const = 0;
    // Called on the UI thread each time the application becomes active.
    virtual void onBecameActive(std::function<void()> handler) = 0;
    // Raises the application above other applications' windows.
    virtual void bringToFront() = 0;
    // Makes the main window key and orders it front; false when there is none.
    virtual bool presentMainWindow() = 0;
};

} // namespace velmora

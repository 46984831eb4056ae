#pragma once

#include <functional>
#include <memory>

namespace velmora {

// Where the desktop's keyboard focus is, as far as activation goes.
enum class FocusOwner {
    none, // no window, or a window we cannot read
    foreign, // another application's window
    ours, // one of our windows that activates the application (the main window, a dialog)
    oursNonActivating, // our lookup panel: taking focus does not activate the application
};

// Turns focus changes into "became active" events. The desktop moves focus between two of
// our windows through a moment of no focus (or a panel), so a change settles only at the
// next idle turn: the application became active when the settled focus is in one of our
// activating windows and the settled focus before was not. UI thread.
class ActivationTracker {
public:
    // `postIdle` runs a function at the next idle turn of the UI loop.
    ActivationTracker(std::function<void(std::function<void()>)> postIdle, std::function<void()> onBecameActive);

    void focusChanged(FocusOwner now);
    // The settled state: focus in one of our activating windows.
    [[nodiscard]] bool active() const noexcept { return m_settledActive; }

private:
    void settle();

    std::function<void(std::function<void()>)> m_postIdle;
    std::function<void()> m_onBecameActive;
    FocusOwner m_current = FocusOwner::none;
    bool m_settledActive = false;
    bool m_pending = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "input/InputMonitors.h"
#include "input/ModifierTapDetector.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"

namespace velmora {

// A global shortcut that is one side-specific modifier key tapped alone (right Ctrl,
// say). It watches input through monitors that take nothing from anyone, and its
// detector decides when a tap is complete. Confined to the UI thread (`ui`).
class GlobalModifierTap {
public:
    GlobalModifierTap(asio::any_io_executor ui, InputMonitors& monitors, const MonotonicClock& clock);
    ~GlobalModifierTap();
    GlobalModifierTap(const GlobalModifierTap&) = delete;
    GlobalModifierTap& operator=(const GlobalModifierTap&) = delete;

    std::function<void()> action;

    // Starts watching taps of the modifier key `keyCode` (stored code). Throws
    // ShortcutError (needsAccessibility, unavailable); the previous registration then
    // stays in place and keeps working.
    void registerKey(std::uint32_t keyCode);
    void unregister() noexcept;
    // A pending press no longer counts: releasing the key afterwards is no tap.
    void interrupt() noexcept;

    [[nodiscard]] bool isRegistered() const noexcept { return m_detector.has_value(); }
    [[nodiscard]] const std::optional<ModifierTapDetector>& detector() const noexcept { return m_detector; }

private:
    void handle(const ModifierTapInput& input);

    asio::any_io_executor m_ui;
    InputMonitors& m_monitors;
    const MonotonicClock& m_clock;
    std::optional<ModifierTapDetector> m_detector;
    std::vector<std::unique_ptr<InputRegistration>> m_installed;
    // Work queued for a later turn checks this before touching the object.
    std::shared_ptr<GlobalModifierTap*> m_self = std::make_shared<GlobalModifierTap*>(this);
};

} // namespace velmora

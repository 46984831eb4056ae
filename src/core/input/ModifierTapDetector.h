#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "runtime/Clock.h"

namespace velmora {

// One input event as the tap detector sees it.
struct ModifierTapInput {
    bool isModifierChange = false; // a modifier key went down or up
    std::uint32_t keyCode = 0; // for a modifier change, the key that changed (stored code); else 0
    std::uint32_t held = 0; // for a modifier change, the stored mask held after it; else 0
    bool operator==(const ModifierTapInput&) const = default;
};

// Decides when one side-specific modifier key has been tapped alone: down with no other
// modifier held, up again within `longestTap`, nothing else pressed in between. A value.
struct ModifierTapDetector {
    static constexpr Duration longestTap = std::chrono::seconds{1};

    std::uint32_t target = 0;
    std::optional<Duration> pressedAt; // set while the target is down alone

    explicit ModifierTapDetector(std::uint32_t target) noexcept : target(target) { }

    // Returns whether a tap has just been completed.
    bool flagsChanged(std::uint32_t keyCode, std::uint32_t held, Duration now) noexcept;
    // A key press or a mouse button press anywhere: no tap now.
    void otherInput() noexcept { pressedAt.reset(); }
};

} // namespace velmora

#include "input/ModifierTapDetector.h"

#include "input/ShortcutCombo.h"

namespace velmora {

bool ModifierTapDetector::flagsChanged(std::uint32_t keyCode, std::uint32_t held, Duration now) noexcept
{
    // Any other modifier key, the other side's of the same kind too, ends a pending tap.
    const auto bit = keyCode == target ? ShortcutCombo::modifierBit(keyCode) : std::nullopt;
    if (!bit) {
        pressedAt.reset();
        return false;
    }
    if (held & *bit) {
        if (held == *bit)
            pressedAt = now;
        else
            pressedAt.reset();
        return false;
    }
    if (!pressedAt)
        return false;
    const auto elapsed = now - *pressedAt;
    pressedAt.reset();
    return elapsed <= longestTap;
}

} // namespace velmora

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The two global shortcuts of the application. The raw value keys the model's shortcut
// messages, prefixes the stored "-shortcut-combo" key and is the target the page names.
enum class ShortcutTarget { voice, lookup };

[[nodiscard]] constexpr std::string_view rawValue(ShortcutTarget target) noexcept
{
    return target == ShortcutTarget::voice ? "voice" : "lookup";
}

// The target the page names ("voice", "lookup"); nothing for any other name.
[[nodiscard]] constexpr std::optional<ShortcutTarget> shortcutTarget(std::string_view name) noexcept
{
    if (name == "voice")
        return ShortcutTarget::voice;
    if (name == "lookup")
        return ShortcutTarget::lookup;
    return std::nullopt;
}

// The outcome of the last change or registration of one shortcut, shown beside its
// setting; a fresh id per message lets the page tell a new message from the same state
// pushed again.
struct ShortcutMessage {
    bool ok = false;
    std::string text = {};
    std::string id = {};
    bool operator==(const ShortcutMessage&) const = default;
};

// What the two shortcuts do when pressed (a hot key or a tapped modifier). The model
// interrupts both pending modifier taps before calling `voice` and before the lookup hot
// key calls `lookup`; a tapped lookup modifier calls `lookup` alone.
struct ShortcutHandlers {
    std::function<void()> voice;
    std::function<void()> lookup;
};

} // namespace velmora

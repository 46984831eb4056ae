#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "identity/PackageChannel.h"

namespace velmora {

// The modifier flags the page reports with a recorded key, already in the stored terms
// (the page maps Ctrl to Command, Alt to Option, Super to Control).
struct HeldModifiers {
    bool control = false;
    bool option = false;
    bool shift = false;
    bool command = false;
};

// One global shortcut: a physical key with the modifiers held with it, or one
// side-specific modifier key tapped alone. Key codes and masks are the stored form
// (a fixed numbering of physical keys and four modifier bits); the X11 layer maps
// them to keycodes by XKB key name and to X modifiers (Command -> Ctrl, Option -> Alt,
// Control -> Super, Shift -> Shift). Pure: usable from any thread.
struct ShortcutCombo {
    static constexpr std::uint32_t control = 0x1000;
    static constexpr std::uint32_t option = 0x0800;
    static constexpr std::uint32_t shift = 0x0200;
    static constexpr std::uint32_t command = 0x0100;
    static constexpr std::uint32_t allModifiers = control | option | shift | command; // 0x1B00

    // Why a recorded combination is refused; each has its own notice.
    enum class Problem { unsupportedKey, reservedBySystem, bareKey, needsTwoModifiers, shiftAlone };

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    ShortcutCombo() = default;
    // Keeps only the four modifier bits of `modifierMask`.
    ShortcutCombo(std::uint32_t keyCode, std::uint32_t modifierMask) noexcept
        : keyCode(keyCode), modifiers(modifierMask & allModifiers)
    {
    }
    bool operator==(const ShortcutCombo&) const = default;

    // A recorded key (the page's KeyboardEvent.code name) with the modifiers held. Throws
    // ShortcutComboError.
    [[nodiscard]] static ShortcutCombo from(std::string_view keyName, HeldModifiers held);
    // A modifier key pressed alone (its KeyboardEvent.code name). Throws ShortcutComboError.
    [[nodiscard]] static ShortcutCombo fromModifier(std::string_view keyName);

    [[nodiscard]] bool isModifierOnly() const noexcept;
    [[nodiscard]] bool needsFunctionKeyHint() const noexcept; // F1 to F12
    // Display tokens: "Ctrl+", "Alt+", "Shift+", "Super+" for the modifiers held, in that
    // order, then the key's label; a modifier-only combination is one label ("右 Ctrl").
    // "?" for a key without a label.
    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] std::string title() const; // `keys` joined
    // The remark added to the notice that confirms a newly saved shortcut; may be empty.
    [[nodiscard]] std::string savedRemark() const;

    // The stored modifier bit of a modifier key's code; nothing for other keys and Caps Lock.
    [[nodiscard]] static std::optional<std::uint32_t> modifierBit(std::uint32_t keyCode) noexcept;

    [[nodiscard]] static ShortcutCombo voiceStart(PackageChannel channel) noexcept;
    [[nodiscard]] static ShortcutCombo lookupStart(PackageChannel channel) noexcept;
    static const ShortcutCombo voiceDefault; // right Command (Ctrl) alone
    static const ShortcutCombo lookupDefault; // right Option (Alt) alone
};

inline const ShortcutCombo ShortcutCombo::voiceDefault{54, 0};
inline const ShortcutCombo ShortcutCombo::lookupDefault{61, 0};

struct ShortcutComboError {
    ShortcutCombo::Problem problem;
};

// One key of the key tables: the page's name, the stored code, the label shown, and the
// physical key's XKB name (what the X11 layer grabs).
struct ShortcutKey {
    std::string_view name;
    std::uint32_t code;
    std::string_view label;
    std::string_view xkbName;
};

// The 78 keys a combination may use, and the six modifier keys that may be tapped alone.
[[nodiscard]] const std::vector<ShortcutKey>& shortcutKeys();
[[nodiscard]] const std::vector<ShortcutKey>& shortcutModifierKeys();
// The XKB key name of a stored code: the 78 keys, the eight modifier keys, Caps Lock (57)
// and Escape (53). Nothing for other codes.
[[nodiscard]] std::optional<std::string_view> xkbKeyName(std::uint32_t keyCode) noexcept;

// The JSON form kept in the preferences: {"keyCode": n, "modifiers": n}, both unsigned
// 32-bit, taken as stored (no masking). Decoding throws JsonDecodeError.
[[nodiscard]] nlohmann::json encodeShortcutCombo(const ShortcutCombo& combo);
[[nodiscard]] ShortcutCombo decodeShortcutCombo(const nlohmann::json& json);

} // namespace velmora

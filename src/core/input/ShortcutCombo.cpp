/*
 * Turns a recorded key and its modifiers into a checked shortcut, and turns stored shortcuts into
 * display text, XKB key names and JSON. The constant tables carry the data: from() resolves a page
 * name through kKeys and then applies the reserved lists and the modifier rules, while
 * fromModifier() resolves through kModifierKeys. After that a combination is just two numbers, and
 * the display and naming functions look its code up in the same tables again. These checks run
 * while recording; the constructors and JSON decoding do not repeat them, so later functions must
 * cope with codes that no table contains.
 */
#include "input/ShortcutCombo.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/JsonFields.h"

namespace velmora {
namespace {

using Problem = ShortcutCombo::Problem;

// Codes and names must stay unique, because the lookups return the first match. The XKB name
// denotes a physical position, so KeyZ is AB01 whatever the layout prints there. Escape and Tab
// have no entry, so from() refuses them as unsupportedKey.
const std::vector<ShortcutKey> kKeys = {
    {"KeyA", 0, "A", "AC01"},
    {"KeyS", 1, "S", "AC02"},
    {"KeyD", 2, "D", "AC03"},
    {"KeyF", 3, "F", "AC04"},
    {"KeyH", 4, "H", "AC06"},
    {"KeyG", 5, "G", "AC05"},
    {"KeyZ", 6, "Z", "AB01"},
    {"KeyX", 7, "X", "AB02"},
    {"KeyC", 8, "C", "AB03"},
    {"KeyV", 9, "V", "AB04"},
    {"KeyB", 11, "B", "AB05"},
    {"KeyQ", 12, "Q", "AD01"},
    {"KeyW", 13, "W", "AD02"},
    {"KeyE", 14, "E", "AD03"},
    {"KeyR", 15, "R", "AD04"},
    {"KeyY", 16, "Y", "AD06"},
    {"KeyT", 17, "T", "AD05"},
    {"KeyO", 31, "O", "AD09"},
    {"KeyU", 32, "U", "AD07"},
    {"KeyI", 34, "I", "AD08"},
    {"KeyP", 35, "P", "AD10"},
    {"KeyL", 37, "L", "AC09"},
    {"KeyJ", 38, "J", "AC07"},
    {"KeyK", 40, "K", "AC08"},
    {"KeyN", 45, "N", "AB06"},
    {"KeyM", 46, "M", "AB07"},
    {"Digit1", 18, "1", "AE01"},
    {"Digit2", 19, "2", "AE02"},
    {"Digit3", 20, "3", "AE03"},
    {"Digit4", 21, "4", "AE04"},
    {"Digit6", 22, "6", "AE06"},
    {"Digit5", 23, "5", "AE05"},
    {"Digit9", 25, "9", "AE09"},
    {"Digit7", 26, "7", "AE07"},
    {"Digit8", 28, "8", "AE08"},
    {"Digit0", 29, "0", "AE10"},
    {"F1", 122, "F1", "FK01"},
    {"F2", 120, "F2", "FK02"},
    {"F3", 99, "F3", "FK03"},
    {"F4", 118, "F4", "FK04"},
    {"F5", 96, "F5", "FK05"},
    {"F6", 97, "F6", "FK06"},
    {"F7", 98, "F7", "FK07"},
    {"F8", 100, "F8", "FK08"},
    {"F9", 101, "F9", "FK09"},
    {"F10", 109, "F10", "FK10"},
    {"F11", 103, "F11", "FK11"},
    {"F12", 111, "F12", "FK12"},
    {"F13", 105, "F13", "FK13"},
    {"F14", 107, "F14", "FK14"},
    {"F15", 113, "F15", "FK15"},
    {"F16", 106, "F16", "FK16"},
    {"F17", 64, "F17", "FK17"},
    {"F18", 79, "F18", "FK18"},
    {"F19", 80, "F19", "FK19"},
    {"Space", 49, "空格", "SPCE"},
    {"Enter", 36, "回车", "RTRN"},
    {"Backspace", 51, "删除", "BKSP"},
    {"Delete", 117, "⌦", "DELE"},
    {"Home", 115, "Home", "HOME"},
    {"End", 119, "End", "END"},
    {"PageUp", 116, "Page Up", "PGUP"},
    {"PageDown", 121, "Page Down", "PGDN"},
    {"ArrowLeft", 123, "←", "LEFT"},
    {"ArrowRight", 124, "→", "RGHT"},
    {"ArrowDown", 125, "↓", "DOWN"},
    {"ArrowUp", 126, "↑", "UP"},
    {"Equal", 24, "=", "AE12"},
    {"Minus", 27, "-", "AE11"},
    {"BracketRight", 30, "]", "AD12"},
    {"BracketLeft", 33, "[", "AD11"},
    {"Quote", 39, "'", "AC11"},
    {"Semicolon", 41, ";", "AC10"},
    {"Backslash", 42, "\\", "BKSL"},
    {"Comma", 43, ",", "AB08"},
    {"Slash", 44, "/", "AB10"},
    {"Period", 47, ".", "AB09"},
    {"Backquote", 50, "`", "TLDE"},
};

// Command is the PC's Ctrl, Option its Alt, Control its Super.
const std::vector<ShortcutKey> kModifierKeys = {
    {"AltLeft", 58, "左 Alt", "LALT"},
    {"AltRight", 61, "右 Alt", "RALT"},
    {"MetaLeft", 55, "左 Ctrl", "LCTL"},
    {"MetaRight", 54, "右 Ctrl", "RCTL"},
    {"ControlLeft", 59, "左 Super", "LWIN"},
    {"ControlRight", 62, "右 Super", "RWIN"},
};

// Keys that are in no table but that the X11 layer finds: the Shift keys, Caps Lock, Escape.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> kOtherKeys = {{
    {56, "LFSH"},
    {60, "RTSH"},
    {57, "CAPS"},
    {53, "ESC"},
}};

// A match needs the same code and exactly the same mask; an extra modifier makes it a different
// combination.
struct Reserved {
    std::uint32_t code;
    std::uint32_t modifiers;
};
constexpr auto kControl = ShortcutCombo::control;
constexpr auto kOption = ShortcutCombo::option;
constexpr auto kShift = ShortcutCombo::shift;
constexpr auto kCommand = ShortcutCombo::command;
// Most entries hold fewer than two of Control, Option and Command, so from() would refuse them
// anyway; listing them changes the reported problem to reservedBySystem. Just three are refused by
// this list alone: 49 with Control and Command, 49 with Option and Command, and 2 with Option and
// Command.
constexpr std::array<Reserved, 18> kReserved = {{
    {49, kCommand},
    {49, kControl},
    {49, kControl | kCommand},
    {49, kOption | kCommand},
    {2, kOption | kCommand},
    {123, kControl},
    {124, kControl},
    {125, kControl},
    {126, kControl},
    {120, kControl},
    {99, kControl},
    {12, kCommand},
    {13, kCommand},
    {4, kCommand},
    {46, kCommand},
    {20, kShift | kCommand},
    {21, kShift | kCommand},
    {23, kShift | kCommand},
}};

// The X server's own chords, which never reach a key grab: Ctrl+Alt+F1…F12 switch to a
// text console and Ctrl+Alt+Backspace (where enabled) ends the session; Ctrl+Alt+Delete
// is the desktop's log-out. Command stands for Ctrl and Option for Alt here.
constexpr std::array<Reserved, 14> kReservedOnX11 = {{
    {122, kCommand | kOption},
    {120, kCommand | kOption},
    {99, kCommand | kOption},
    {118, kCommand | kOption},
    {96, kCommand | kOption},
    {97, kCommand | kOption},
    {98, kCommand | kOption},
    {100, kCommand | kOption},
    {101, kCommand | kOption},
    {109, kCommand | kOption},
    {103, kCommand | kOption},
    {111, kCommand | kOption},
    {51, kCommand | kOption},
    {117, kCommand | kOption},
}};

// F13 to F19, the keys that from() accepts with no modifier at all.
constexpr std::array<std::uint32_t, 7> kFreeFunctionKeyCodes = {105, 107, 113, 106, 64, 79, 80};
// F1 to F12, used for the Fn remark. They get no exemption in from(): F5 alone is a bareKey.
constexpr std::array<std::uint32_t, 12> kFunctionKeyCodes = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};

template <typename Range> bool contains(const Range& range, std::uint32_t code)
{
    return std::find(std::begin(range), std::end(range), code) != std::end(range);
}

// The returned pointer refers into the table, which is const and lives as long as the program, so
// callers may keep it. A null result means the name is not listed.
const ShortcutKey* findByName(const std::vector<ShortcutKey>& table, std::string_view name)
{
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& key) { return key.name == name; });
    return found == table.end() ? nullptr : &*found;
}

const ShortcutKey* findByCode(const std::vector<ShortcutKey>& table, std::uint32_t code)
{
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& key) { return key.code == code; });
    return found == table.end() ? nullptr : &*found;
}

// Reads into a wider signed type first, so that out-of-range numbers are refused instead of
// wrapping in the cast: 4294967295 is accepted, while -1 and 4294967296 throw.
std::uint32_t readUint32(const JsonFields& fields, std::string_view key)
{
    const auto value = fields.int64(key);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        throw fields.error(key, "not an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(value);
}

} // namespace

// The order of the checks decides which problem the user is told about: unknown key first, then
// reserved, then too few modifiers or a bare key.
ShortcutCombo ShortcutCombo::from(std::string_view keyName, HeldModifiers held)
{
    const auto* key = findByName(kKeys, keyName);
    if (!key)
        throw ShortcutComboError{Problem::unsupportedKey};
    const std::uint32_t mask = (held.shift ? shift : 0) | (held.option ? option : 0) | (held.control ? control : 0)
        | (held.command ? command : 0);
    const auto matches
        = [&](const Reserved& reserved) { return reserved.code == key->code && reserved.modifiers == mask; };
    // Runs before modifiers are counted. Command with Space gives code 49 and mask 0x0100, which
    // matches kReserved and is reported as reservedBySystem, although it would also fail the
    // two-modifier rule below.
    if (std::any_of(kReserved.begin(), kReserved.end(), matches)
        || std::any_of(kReservedOnX11.begin(), kReservedOnX11.end(), matches))
        throw ShortcutComboError{Problem::reservedBySystem};
    if (mask != 0) {
        // Shift does not count as strong. Control with Option (0x1800) passes, while Shift with
        // Command has one strong modifier and is refused. The free function keys are held to this
        // too: F13 alone is accepted, Shift with F13 is not.
        const int strong = (held.control ? 1 : 0) + (held.option ? 1 : 0) + (held.command ? 1 : 0);
        if (strong < 2)
            throw ShortcutComboError{Problem::needsTwoModifiers};
    } else if (!contains(kFreeFunctionKeyCodes, key->code)) {
        throw ShortcutComboError{Problem::bareKey};
    }
    return ShortcutCombo{key->code, mask};
}

ShortcutCombo ShortcutCombo::fromModifier(std::string_view keyName)
{
    // Caught before the lookup, since kModifierKeys has no Shift entry and the user would
    // otherwise be told unsupportedKey instead of shiftAlone.
    if (keyName.starts_with("Shift"))
        throw ShortcutComboError{Problem::shiftAlone};
    const auto* key = findByName(kModifierKeys, keyName);
    if (!key)
        throw ShortcutComboError{Problem::unsupportedKey};
    // The mask stays 0 even though the key is itself a modifier; isModifierOnly() relies on that.
    // MetaRight becomes {54, 0}, which equals voiceDefault.
    return ShortcutCombo{key->code, 0};
}

bool ShortcutCombo::isModifierOnly() const noexcept
{
    // Both conditions matter: {54, 0} is a tap, {54, command} is not, and neither is {56, 0},
    // because Shift is missing from kModifierKeys.
    return modifiers == 0 && findByCode(kModifierKeys, keyCode) != nullptr;
}

bool ShortcutCombo::needsFunctionKeyHint() const noexcept
{
    // Looks at the key alone, so F5 held with Control and Option gets the hint as well.
    return contains(kFunctionKeyCodes, keyCode);
}

std::vector<std::string> ShortcutCombo::keys() const
{
    // isModifierOnly() has just found this code in the table, so the lookup cannot return null
    // here.
    if (isModifierOnly())
        return {std::string{findByCode(kModifierKeys, keyCode)->label}};
    std::vector<std::string> tokens;
    // PC order: Ctrl, Alt, Shift, Super (Command, Option, Shift, Control).
    if (modifiers & command)
        tokens.emplace_back("Ctrl+");
    if (modifiers & option)
        tokens.emplace_back("Alt+");
    if (modifiers & shift)
        tokens.emplace_back("Shift+");
    if (modifiers & control)
        tokens.emplace_back("Super+");
    // Modifier codes are not in kKeys, so a decoded {54, command} yields "Ctrl+" and "?". Codes
    // outside the tables can arrive through decodeShortcutCombo().
    const auto* key = findByCode(kKeys, keyCode);
    tokens.emplace_back(key ? std::string{key->label} : std::string{"?"});
    return tokens;
}

std::string ShortcutCombo::title() const
{
    std::string joined;
    // The modifier tokens already end in "+", so plain joining is enough: {2, control | option}
    // gives "Alt+Super+D".
    for (const auto& token : keys())
        joined += token;
    return joined;
}

std::string ShortcutCombo::savedRemark() const
{
    // The two remarks cannot both apply, as no modifier key code is also a function key code.
    if (isModifierOnly())
        return "（单独按一下这个键就会触发）";
    if (needsFunctionKeyHint())
        return "（部分键盘的 F 键需同时按住 Fn）";
    return {};
}

std::optional<std::uint32_t> ShortcutCombo::modifierBit(std::uint32_t keyCode) noexcept
{
    // Left and right keys share one bit (54 and 55 both give 0x0100), so a held mask cannot tell
    // the sides apart; ModifierTapDetector therefore compares the key code first. Shift is covered
    // here although it cannot be a shortcut alone.
    switch (keyCode) {
    case 54:
    case 55:
        return command;
    case 56:
    case 60:
        return shift;
    case 58:
    case 61:
        return option;
    case 59:
    case 62:
        return control;
    default:
        return std::nullopt;
    }
}

ShortcutCombo ShortcutCombo::voiceStart(PackageChannel channel) noexcept
{
    // Built directly, without from()'s checks, so a new value has to satisfy those rules by
    // itself. {49, control | option} does: two strong modifiers and no entry in either reserved
    // list.
    return channel == PackageChannel::localTest ? ShortcutCombo{49, control | option} : voiceDefault;
}

ShortcutCombo ShortcutCombo::lookupStart(PackageChannel channel) noexcept
{
    // The same holds here: {2, control | option} differs from the reserved {2, option | command}.
    return channel == PackageChannel::localTest ? ShortcutCombo{2, control | option} : lookupDefault;
}

const std::vector<ShortcutKey>& shortcutKeys()
{
    return kKeys;
}

const std::vector<ShortcutKey>& shortcutModifierKeys()
{
    return kModifierKeys;
}

std::optional<std::string_view> xkbKeyName(std::uint32_t keyCode) noexcept
{
    // No code occurs in more than one of the three tables, so the search order does not affect the
    // result. The views refer to string literals and stay valid for the whole program.
    if (const auto* key = findByCode(kKeys, keyCode))
        return key->xkbName;
    if (const auto* key = findByCode(kModifierKeys, keyCode))
        return key->xkbName;
    for (const auto& [code, name] : kOtherKeys) {
        if (code == keyCode)
            return name;
    }
    return std::nullopt;
}

nlohmann::json encodeShortcutCombo(const ShortcutCombo& combo)
{
    // Each inner pair starts with a string, which makes nlohmann::json build an object here and
    // not an array of arrays.
    return nlohmann::json{{"keyCode", combo.keyCode}, {"modifiers", combo.modifiers}};
}

ShortcutCombo decodeShortcutCombo(const nlohmann::json& json)
{
    const JsonFields fields{json, "ShortcutCombo"};
    // Filled field by field because the two-argument constructor would mask the modifiers. Unknown
    // bits therefore survive a decode and encode round trip, and they also make the mask non-zero,
    // so {54, 1} does not count as modifier-only.
    ShortcutCombo combo;
    combo.keyCode = readUint32(fields, "keyCode");
    combo.modifiers = readUint32(fields, "modifiers");
    return combo;
}

} // namespace velmora

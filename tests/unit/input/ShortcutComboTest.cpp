/*
 * Pins the rules for what a user may record as a shortcut, how a combination is shown, and how it
 * is stored. Recording goes through ShortcutCombo::from for a key with held modifiers, or
 * fromModifier for a modifier on its own, and both refuse by throwing a typed problem. Later tests
 * cover the constructor's bit mask, the JSON form that deliberately skips that mask, and the key
 * tables on which labels and xkb names rest. The modifier names and the printed labels differ:
 * command is shown as Ctrl, option as Alt and control as Super.
 */
#include "input/ShortcutCombo.h"

#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/JsonFields.h"

namespace velmora {
namespace {

using Problem = ShortcutCombo::Problem;
using Outcome = std::variant<std::vector<std::string>, Problem>; // the keys, or the refusal

constexpr HeldModifiers kNone{};
// Option and command together, which the labels print as Ctrl+Alt.
constexpr HeldModifiers kCtrlAlt{.option = true, .command = true};

// Turns either outcome into text so that a mismatch is readable. The brackets keep token borders
// visible: Alt+ and A become [Alt+][A]. A refusal starts with the word problem, so it cannot equal
// a key list.
std::string describe(const Outcome& outcome)
{
    if (const auto* problem = std::get_if<Problem>(&outcome))
        return "problem " + std::to_string(static_cast<int>(*problem));
    std::string joined;
    for (const auto& token : std::get<std::vector<std::string>>(outcome))
        joined += "[" + token + "]";
    return joined;
}

// Runs one recording attempt and turns a refusal into a value, so that tables can list both
// outcomes side by side. With alone set, held is not used. An exception of another type passes
// through and fails the test.
Outcome recorded(const std::string& name, HeldModifiers held, bool alone)
{
    try {
        const auto combo = alone ? ShortcutCombo::fromModifier(name) : ShortcutCombo::from(name, held);
        return combo.keys();
    } catch (const ShortcutComboError& error) {
        return error.problem;
    }
}

TEST(ShortcutComboTest, DecidesWhatTheUserMayRecord)
{
    using Keys = std::vector<std::string>;
    // Shift is not counted, so Shift with command is one modifier and is refused, while adding
    // control makes two. Reserved combinations are looked up before counting, which is why Space
    // with command alone reports reservedBySystem. They match the exact set of modifiers: Digit3
    // with Shift and command is refused, and adding control makes it acceptable.
    const struct {
        const char* why;
        const char* name;
        HeldModifiers held;
        bool alone;
        Outcome expected;
    } cases[] = {
        {"two strong modifiers", "KeyA", {.control = true, .option = true}, false, Keys{"Alt+", "Super+", "A"}},
        {"one strong modifier", "KeyA", {.command = true}, false, Problem::needsTwoModifiers},
        {"Shift does not count", "KeyA", {.shift = true, .command = true}, false, Problem::needsTwoModifiers},
        {"Shift beside two", "KeyA", {.control = true, .shift = true, .command = true}, false,
            Keys{"Ctrl+", "Shift+", "Super+", "A"}},
        {"reserved before the count", "Space", {.command = true}, false, Problem::reservedBySystem},
        {"reserved, one modifier", "Space", {.control = true}, false, Problem::reservedBySystem},
        {"the local-test voice default", "Space", {.control = true, .option = true}, false,
            Keys{"Alt+", "Super+", "空格"}},
        {"one more than a reserved pair", "Space", {.control = true, .option = true, .command = true}, false,
            Keys{"Ctrl+", "Alt+", "Super+", "空格"}},
        {"Ctrl+Alt+D is reserved", "KeyD", kCtrlAlt, false, Problem::reservedBySystem},
        {"Ctrl+Alt+Space is reserved", "Space", kCtrlAlt, false, Problem::reservedBySystem},
        {"screenshot keys", "Digit3", {.shift = true, .command = true}, false, Problem::reservedBySystem},
        {"screenshot key with one more", "Digit3", {.control = true, .shift = true, .command = true}, false,
            Keys{"Ctrl+", "Shift+", "Super+", "3"}},
        {"F2 reserved", "F2", {.control = true}, false, Problem::reservedBySystem},
        {"F2 allowed", "F2", {.control = true, .option = true}, false, Keys{"Alt+", "Super+", "F2"}},
        {"free function key bare", "F13", kNone, false, Keys{"F13"}},
        {"F5 bare", "F5", kNone, false, Problem::bareKey},
        {"letter bare", "KeyA", kNone, false, Problem::bareKey},
        {"Escape", "Escape", kCtrlAlt, false, Problem::unsupportedKey},
        {"Tab", "Tab", kCtrlAlt, false, Problem::unsupportedKey},
        {"keypad", "Numpad1", kCtrlAlt, false, Problem::unsupportedKey},
        {"a modifier key", "ShiftLeft", kCtrlAlt, false, Problem::unsupportedKey},
        {"names are exact", "keya", kCtrlAlt, false, Problem::unsupportedKey},
        {"backslash label", "Backslash", kCtrlAlt, false, Keys{"Ctrl+", "Alt+", "\\"}},
        {"grave accent label", "Backquote", kCtrlAlt, false, Keys{"Ctrl+", "Alt+", "`"}},
        {"Shift alone", "ShiftLeft", kNone, true, Problem::shiftAlone},
        {"any Shift name", "ShiftSomething", kNone, true, Problem::shiftAlone},
        {"Caps Lock alone", "CapsLock", kNone, true, Problem::unsupportedKey},
        {"a letter alone", "KeyA", kNone, true, Problem::unsupportedKey},
        {"right Command alone", "MetaRight", kNone, true, Keys{"右 Ctrl"}},
        {"left Option alone", "AltLeft", kNone, true, Keys{"左 Alt"}},
        {"right Control alone", "ControlRight", kNone, true, Keys{"右 Super"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both sides go through describe, so a failure prints key tokens or a problem number
        // instead of a raw variant.
        EXPECT_EQ(describe(recorded(c.name, c.held, c.alone)), describe(c.expected));
    }
}

// Chords the X server acts on itself (a text console, the end of the session) would take
// the user away from the desktop instead of reaching our grab.
TEST(ShortcutComboTest, RefusesTheXServersOwnChords)
{
    std::vector<std::string> refused{"Backspace", "Delete"};
    // Covers F1 to F12. F13 with the same modifiers is in the allowed table below, so the range
    // must end exactly at 12.
    for (int n = 1; n <= 12; ++n)
        refused.push_back("F" + std::to_string(n));
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(describe(recorded(name.c_str(), kCtrlAlt, false)), describe(Problem::reservedBySystem));
    }
    // These differ from the refused chords by one added modifier, another modifier pair or a key
    // past F12, so the refusal must match the exact modifiers and not merely contain Ctrl and Alt.
    const struct {
        const char* why;
        const char* name;
        HeldModifiers held;
    } allowed[] = {
        {"Shift added: no console switch", "F1", {.option = true, .shift = true, .command = true}},
        {"Super instead of Ctrl", "F1", {.control = true, .option = true}},
        {"Ctrl+Super+Backspace", "Backspace", {.control = true, .command = true}},
        {"a free function key", "F13", kCtrlAlt},
    };
    for (const auto& c : allowed) {
        SCOPED_TRACE(c.why);
        // Only acceptance matters here; the labels are covered by the recording table.
        EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(recorded(c.name, c.held, false)));
    }
}

TEST(ShortcutComboTest, TitlesAndRemarks)
{
    // Code 54 without modifiers is a lone modifier key, titled with its side and given a remark on
    // how it triggers. The same code with command held is no longer modifier-only, and its key
    // part becomes a question mark. The value 0x1800 is the control and option bits together, the
    // same number as 6144.
    const struct {
        ShortcutCombo combo;
        const char* title;
        const char* remark;
        bool modifierOnly;
    } cases[] = {
        {ShortcutCombo{49, ShortcutCombo::command | ShortcutCombo::option}, "Ctrl+Alt+空格", "", false},
        {ShortcutCombo{54, 0}, "右 Ctrl", "（单独按一下这个键就会触发）", true},
        {ShortcutCombo{120, 0x1800}, "Alt+Super+F2", "（部分键盘的 F 键需同时按住 Fn）", false},
        {ShortcutCombo{105, 0}, "F13", "", false},
        // A modifier key held with modifiers, or a code without a row: "?".
        {ShortcutCombo{54, ShortcutCombo::command}, "Ctrl+?", "", false},
        {ShortcutCombo{999, 0}, "?", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.combo.title(), c.title);
        EXPECT_EQ(c.combo.savedRemark(), c.remark);
        EXPECT_EQ(c.combo.isModifierOnly(), c.modifierOnly);
    }
}

TEST(ShortcutComboTest, KeepsOnlyTheFourModifierBitsWhenMade)
{
    // 65535 has the low 16 bits set, and the constructor keeps only 0x1B00 of them, which is the
    // four modifier bits.
    EXPECT_EQ(ShortcutCombo(1, 65535).modifiers, 0x1B00u);
}

TEST(ShortcutComboTest, RoundTripsItsStoredFormUnmasked)
{
    // 6144 is 0x1800, the control and option bits, so the stored number is the plain bit mask.
    const auto combo = decodeShortcutCombo(nlohmann::json::parse(R"({"keyCode":49,"modifiers":6144})"));
    EXPECT_EQ(combo, (ShortcutCombo{49, ShortcutCombo::control | ShortcutCombo::option}));
    EXPECT_EQ(encodeShortcutCombo(combo), nlohmann::json::parse(R"({"keyCode":49,"modifiers":6144})"));
    // 4294967295 is the largest value 32 bits can hold, so it must still be accepted.
    const auto unmasked = decodeShortcutCombo(nlohmann::json::parse(R"({"keyCode":4294967295,"modifiers":65535})"));
    EXPECT_EQ(unmasked.keyCode, 4294967295u);
    EXPECT_EQ(unmasked.modifiers, 65535u) << "decoding takes the numbers as stored";
    // Encoding must not mask either, or the modifiers would come back as 0x1B00 and the comparison
    // would fail.
    EXPECT_EQ(decodeShortcutCombo(encodeShortcutCombo(unmasked)), unmasked);
}

TEST(ShortcutComboTest, RefusesAStoredFormThatIsNotTwoUnsigned32BitNumbers)
{
    // Each entry breaks one requirement. 4294967296 is one past the 32-bit range and must not wrap
    // to 0, and 49.5 must not be cut down to 49.
    const struct {
        const char* why;
        const char* json;
    } cases[] = {
        {"modifiers missing", R"({"keyCode":49})"},
        {"key code missing", R"({"modifiers":0})"},
        {"negative", R"({"keyCode":-1,"modifiers":0})"},
        {"beyond 32 bits", R"({"keyCode":4294967296,"modifiers":0})"},
        {"a fraction", R"({"keyCode":49.5,"modifiers":0})"},
        {"text", R"({"keyCode":"49","modifiers":0})"},
        {"null", R"({"keyCode":49,"modifiers":null})"},
        {"not an object", R"([49,0])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The texts are valid JSON, so parsing succeeds and the exception must come from decoding.
        // A parse error would have another type and fail the check.
        EXPECT_THROW(static_cast<void>(decodeShortcutCombo(nlohmann::json::parse(c.json))), JsonDecodeError);
    }
}

TEST(ShortcutComboTest, TablesNameEveryPhysicalKeyOnce)
{
    // Insertion into a set reports false for a duplicate, which is how the loops below find a
    // repeated code or name.
    std::set<std::uint32_t> codes;
    std::set<std::string_view> names;
    std::set<std::string_view> xkbNames;
    for (const auto& key : shortcutKeys()) {
        SCOPED_TRACE(key.name);
        EXPECT_TRUE(codes.insert(key.code).second) << "a code maps back to one label";
        EXPECT_TRUE(names.insert(key.name).second);
        EXPECT_TRUE(xkbNames.insert(key.xkbName).second) << "one physical key per code";
        // The lookup by code has to agree with the table row it stands for.
        EXPECT_EQ(xkbKeyName(key.code), key.xkbName);
        EXPECT_FALSE(key.label.empty());
    }
    // The insertions above must all have succeeded, so this also fixes the number of table rows at
    // 78.
    EXPECT_EQ(codes.size(), 78u);
    for (const auto& key : shortcutModifierKeys()) {
        SCOPED_TRACE(key.name);
        // The same set is used on purpose: a modifier key sharing an xkb name with an ordinary key
        // would be caught as well.
        EXPECT_TRUE(xkbNames.insert(key.xkbName).second);
        EXPECT_TRUE(ShortcutCombo::modifierBit(key.code).has_value());
    }
    // A code can have an xkb name without being a usable modifier: 57 is named here, yet
    // modifierBit returns nothing for it.
    for (const std::uint32_t other : {56u, 60u, 57u, 53u})
        EXPECT_TRUE(xkbKeyName(other).has_value()) << other;
    // A code without a mapping gives an empty optional rather than an empty name.
    EXPECT_EQ(xkbKeyName(10), std::nullopt);
}

TEST(ShortcutComboTest, ModifierBitsOfModifierKeys)
{
    // Two codes lead to each of the four bits, so the bit alone does not tell which of the two
    // keys was used. Codes 57 and 0 have no bit and must give an empty optional, not a zero mask.
    const struct {
        std::uint32_t code;
        std::optional<std::uint32_t> bit;
    } cases[] = {
        {54, ShortcutCombo::command},
        {55, ShortcutCombo::command},
        {56, ShortcutCombo::shift},
        {60, ShortcutCombo::shift},
        {58, ShortcutCombo::option},
        {61, ShortcutCombo::option},
        {59, ShortcutCombo::control},
        {62, ShortcutCombo::control},
        {57, std::nullopt},
        {0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutCombo::modifierBit(c.code), c.bit) << c.code;
}

TEST(ShortcutComboTest, DefaultsPerChannel)
{
    // The online channel starts with lone modifier keys, so their modifiers are 0.
    EXPECT_EQ(ShortcutCombo::voiceStart(PackageChannel::online), (ShortcutCombo{54, 0}));
    EXPECT_EQ(ShortcutCombo::lookupStart(PackageChannel::online), (ShortcutCombo{61, 0}));
    // The local-test channel uses ordinary keys with two modifiers; 6144 is control and option
    // together.
    EXPECT_EQ(ShortcutCombo::voiceStart(PackageChannel::localTest), (ShortcutCombo{49, 6144}));
    EXPECT_EQ(ShortcutCombo::lookupStart(PackageChannel::localTest), (ShortcutCombo{2, 6144}));
    // These are the titles of codes 54 and 61 on their own, the same keys the online channel
    // starts with.
    EXPECT_EQ(ShortcutCombo::voiceDefault.title(), "右 Ctrl");
    EXPECT_EQ(ShortcutCombo::lookupDefault.title(), "右 Alt");
}

} // namespace
} // namespace velmora

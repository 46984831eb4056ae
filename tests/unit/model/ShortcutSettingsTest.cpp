/*
 * Checks how the voice and lookup shortcuts are read from preferences, registered at launch,
 * changed from the settings page and retried later. A combination is registered in one of two
 * ways: a side modifier tapped alone goes through the input monitors and needs the accessibility
 * permission, while anything else is a hot key. The tests write preferences and set up the fakes
 * before h.make(), because the model registers its shortcuts while it is made. They then compare
 * four results that must agree: the enabled flag, the message of each target, the shared notice
 * and the value stored on disk. Presses are sent through the fakes and counted by handlers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "identity/ApplicationIdentity.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::ModelHarness;

constexpr auto kControl = ShortcutCombo::control;
constexpr auto kOption = ShortcutCombo::option;
constexpr auto kCommand = ShortcutCombo::command;

// No modifiers beside a modifier's own key code means that the key is tapped alone. The texts use
// other names than the page's key codes: MetaRight gives 54 and is shown as 右 Ctrl, while
// ControlRight gives 62 and is shown as 右 Super.
const ShortcutCombo kRightCtrl{54, 0}; // the online voice default
const ShortcutCombo kRightAlt{61, 0}; // the online lookup default
// Super in these names is the control bit and Alt the option bit. Together they are 6144, the
// number found in the stored JSON further down.
const ShortcutCombo kSuperAltSpace{49, kControl | kOption};
const ShortcutCombo kSuperAltD{2, kControl | kOption};
const ShortcutCombo kSuperAltF8{100, kControl | kOption};

std::string appName()
{
    return ApplicationIdentity::appName();
}

// Put together at run time because it contains the application's name. Launch messages put the
// key's name in front of it, and refused changes may add a suffix.
std::string accessibilityText()
{
    return "单独用右 Ctrl、右 Alt 这样的键，需要先在“系统设置 › 隐私与安全性 › 辅助功能”里允许“" + appName() + "”。";
}

// A target without an entry has nothing to report, which is not the same as an entry with a
// success text; hence the optional.
std::optional<ShortcutMessage> messageOf(const AppModel& model, ShortcutTarget target)
{
    const auto& messages = model.shortcuts().messages().get();
    const auto found = messages.find(target);
    if (found == messages.end())
        return std::nullopt;
    return found->second;
}

// Writes the preference directly, as JSON text inside a string, under the key that the settings
// read. Call it before h.make(), since the model reads the value at launch.
void store(ModelHarness& h, ShortcutTarget target, ShortcutCombo combo)
{
    h.store->set(std::string{rawValue(target)} + "-shortcut-combo", encodeShortcutCombo(combo).dump());
}

// Right Ctrl tapped for voice, right Alt for lookup, whatever the channel's defaults.
void storeTaps(ModelHarness& h)
{
    store(h, ShortcutTarget::voice, kRightCtrl);
    store(h, ShortcutTarget::lookup, kRightAlt);
}

// A dictation that waits for the microphone's permission: busy until cancelled.
void startDictation(ModelHarness& h, AppModel& model)
{
    // Signing in comes first because it creates the client that is attached on the next line.
    h.signIn(model);
    model.voice()->attach(model.client());
    model.voice()->start(VoiceMode::smart, {}, "zh");
    h.runUntilIdle();
}

// Whether pressing each kind of shortcut reaches the model's handlers.
struct Pressed {
    int voice = 0;
    int lookup = 0;
};

// The handlers stay in the model after this function returns, so they hold the counters through a
// shared pointer that the test reads as well.
std::shared_ptr<Pressed> countPresses(AppModel& model)
{
    auto pressed = std::make_shared<Pressed>();
    model.shortcuts().setHandlers(
        ShortcutHandlers{.voice = [pressed] { ++pressed->voice; }, .lookup = [pressed] { ++pressed->lookup; }});
    return pressed;
}

// Taps a side modifier alone, as the tap monitors see it.
void tap(ModelHarness& h, std::uint32_t keyCode, std::uint32_t bit)
{
    // Down with the modifier's bit set, then up with no bits. With nothing in between this is a
    // tap; a hot key in between spoils it, as a test below shows.
    h.inputMonitors->modifierChange(keyCode, bit);
    h.inputMonitors->modifierChange(keyCode, 0);
    // A hot key's handler is checked right after press, but a tap is given time to run its queued
    // work first.
    h.runUntilIdle();
}

// MARK: launch

struct LaunchCase {
    const char* name;
    // Runs after storeTaps and before the model is made, so it can replace a stored combination or
    // change what the system will allow.
    std::function<void(ModelHarness&)> setUp;
    bool voiceEnabled;
    bool lookupEnabled;
    // A function and not a string, so the application's name is asked for when the test runs and
    // not while the table is built.
    std::function<std::string()> voiceMessage; // empty: none
    std::function<std::string()> lookupMessage;
    std::function<std::string()> notice;
};

class SavedShortcutsAtLaunch : public ::testing::TestWithParam<LaunchCase> { };

TEST_P(SavedShortcutsAtLaunch, SetFlagsMessagesAndTheNotice)
{
    const auto& c = GetParam();
    ModelHarness h;
    storeTaps(h);
    c.setUp(h);
    const auto model = h.make();
    EXPECT_EQ(model->shortcuts().voiceEnabled().get(), c.voiceEnabled);
    EXPECT_EQ(model->shortcuts().lookupEnabled().get(), c.lookupEnabled);
    const auto voice = messageOf(*model, ShortcutTarget::voice);
    const auto lookup = messageOf(*model, ShortcutTarget::lookup);
    // A missing message and an empty function both become an empty text, so a message that should
    // not be there fails the comparison too.
    EXPECT_EQ(voice ? shortcutMessageText(*voice) : "", c.voiceMessage ? c.voiceMessage() : "");
    EXPECT_EQ(lookup ? shortcutMessageText(*lookup) : "", c.lookupMessage ? c.lookupMessage() : "");
    // Launch leaves messages only for failures; a shortcut that registers at launch gets none.
    for (const auto& message : {voice, lookup}) {
        if (message) {
            EXPECT_FALSE(message->ok());
        }
    }
    // The notice speaks of voice alone. In the last case lookup fails, yet the notice still
    // reports 右 Ctrl as enabled.
    EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()), c.notice());
}

INSTANTIATE_TEST_SUITE_P(ShortcutSettings, SavedShortcutsAtLaunch,
    ::testing::Values(LaunchCase{"taps", [](ModelHarness&) {}, true, true, {}, {},
                          [] { return std::string{"已启用 右 Ctrl，再按一次结束录音。"}; }},
        // Without the permission a tapped modifier cannot register; the message names the
        // keys and carries no "still using" suffix.
        LaunchCase{"taps without permission", [](ModelHarness& h) { h.inputMonitors->trusted = false; }, false, false,
            [] { return "右 Ctrl：" + accessibilityText(); }, [] { return "右 Alt：" + accessibilityText(); },
            [] { return std::string{"语音快捷键暂不可用，请在言出法随页重新设置。"}; }},
        LaunchCase{"stored hot keys, the voice one held elsewhere",
            [](ModelHarness& h) {
                store(h, ShortcutTarget::voice, kSuperAltSpace);
                store(h, ShortcutTarget::lookup, kSuperAltD);
                // Must happen before the model is made, or launch would get the combination first.
                h.hotKeys->occupyElsewhere(kSuperAltSpace);
            },
            false, true, [] { return std::string{"Alt+Super+空格：这个组合已被其他软件占用，请换一个。"}; }, {},
            [] { return std::string{"语音快捷键暂不可用，请在言出法随页重新设置。"}; }},
        LaunchCase{"stored lookup hot key unavailable",
            [](ModelHarness& h) {
                store(h, ShortcutTarget::lookup, kSuperAltD);
                // Voice is a tap here and does not use hot keys, so the next registration to fail
                // is the one for lookup.
                h.hotKeys->failNextRegistration(ShortcutError::Kind::unavailable);
            },
            true, false, {}, [] { return std::string{"Alt+Super+D：这个组合暂时无法使用，请换一个。"}; },
            [] { return std::string{"已启用 右 Ctrl，再按一次结束录音。"}; }}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in a parameter name. The cast is
        // needed because isalnum is undefined for negative char values.
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ShortcutSettings, PressesReachTheHandlersAndAHotKeyInterruptsPendingTaps)
{
    ModelHarness h;
    storeTaps(h);
    // Replaces the right Alt stored by storeTaps, which leaves one shortcut of each kind.
    store(h, ShortcutTarget::lookup, kSuperAltD);
    const auto model = h.make();
    const auto pressed = countPresses(*model);

    tap(h, 54, kCommand); // right Ctrl alone: the voice tap
    EXPECT_EQ(pressed->voice, 1);
    EXPECT_TRUE(h.hotKeys->press(kSuperAltD));
    EXPECT_EQ(pressed->lookup, 1);

    // Right Ctrl goes down, the lookup hot key fires, right Ctrl comes up: no voice tap.
    h.inputMonitors->modifierChange(54, kCommand);
    // Lets the monitors take in the key going down, so that a tap is pending when the hot key
    // fires.
    h.runUntilIdle();
    // The hot key is still held from its first press and has to come up before it can be pressed
    // again.
    EXPECT_TRUE(h.hotKeys->release(kSuperAltD));
    EXPECT_TRUE(h.hotKeys->press(kSuperAltD));
    h.inputMonitors->modifierChange(54, 0);
    h.runUntilIdle();
    // Still 1: the hot key pressed in between cancelled the pending tap, so letting go of right
    // Ctrl triggers nothing.
    EXPECT_EQ(pressed->voice, 1);
    EXPECT_EQ(pressed->lookup, 2);
}

// MARK: stored combinations

struct SavedCase {
    const char* name;
    // Built from a string literal, so it holds a JSON string whose content is JSON text, the same
    // form that store() writes.
    std::optional<nlohmann::json> voiceStored; // under "voice-shortcut-combo"
    std::optional<std::string> legacy; // under "voice-shortcut"
    ShortcutTarget target;
    // False passes a null store, for which the fallback must come back whatever the preferences
    // contain.
    bool withStore;
    ShortcutCombo expected;
};

class SavedCombo : public ::testing::TestWithParam<SavedCase> { };

TEST_P(SavedCombo, ReadsTheStoredValueElseTheLegacyOneElseTheFallback)
{
    const auto& c = GetParam();
    ModelHarness h;
    if (c.voiceStored)
        h.store->set("voice-shortcut-combo", *c.voiceStored);
    if (c.legacy)
        h.store->set("voice-shortcut", *c.legacy);
    const auto* store = c.withStore ? &*h.store : nullptr;
    // The fallback is right Alt for both targets and differs from voice's own default, so a result
    // of right Alt can only come from this argument.
    EXPECT_EQ(ShortcutSettings::savedCombo(store, rawValue(c.target), kRightAlt), c.expected);
}

// The order is stored value, legacy value, fallback. Key code 49 with modifiers 6144 reads as
// kSuperAltSpace, in either order of members. Text that does not parse, or a key code of -1,
// counts as nothing stored and lets the legacy value decide. The legacy key is used for voice
// only: controlOptionF8 is understood there, while controlOptionF9 leads to the fallback.
INSTANTIATE_TEST_SUITE_P(ShortcutSettings, SavedCombo,
    ::testing::Values(SavedCase{"stored", R"({"modifiers":6144,"keyCode":49})", std::nullopt, ShortcutTarget::voice,
                          true, kSuperAltSpace},
        SavedCase{
            "broken JSON, legacy F8", "{\"keyCode\":", "controlOptionF8", ShortcutTarget::voice, true, kSuperAltF8},
        SavedCase{"wrong shape, legacy F8", R"({"keyCode":-1,"modifiers":0})", "controlOptionF8", ShortcutTarget::voice,
            true, kSuperAltF8},
        SavedCase{"legacy of another value", std::nullopt, "controlOptionF9", ShortcutTarget::voice, true, kRightAlt},
        SavedCase{
            "legacy ignored for lookup", std::nullopt, "controlOptionF8", ShortcutTarget::lookup, true, kRightAlt},
        SavedCase{"stored wins over legacy", R"({"keyCode":2,"modifiers":6144})", "controlOptionF8",
            ShortcutTarget::voice, true, kSuperAltD},
        SavedCase{"no store", R"({"keyCode":49,"modifiers":6144})", "controlOptionF8", ShortcutTarget::voice, false,
            kRightAlt}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Defaults depend on the channel the tests are built for, so expectations ask here and hold in
// either one. A localTest build starts with a hot key, others with a tap.
ShortcutCombo voiceDefault()
{
    return ApplicationIdentity::channel() == PackageChannel::localTest ? kSuperAltSpace : kRightCtrl;
}

ShortcutCombo lookupDefault()
{
    return ApplicationIdentity::channel() == PackageChannel::localTest ? kSuperAltD : kRightAlt;
}

TEST(ShortcutSettings, AModelWithoutItsOwnPreferencesStoresNothingAndStartsFromTheDefaults)
{
    ModelHarness h;
    // Set before the model is made, because it decides whether the preferences are read at launch
    // as well as whether they are written.
    h.ownsPreferences = false;
    // A value unlike either channel's default, so the checks below would notice if the model had
    // read it.
    store(h, ShortcutTarget::voice, kSuperAltF8);
    const auto model = h.make();
    EXPECT_EQ(model->shortcuts().voiceCombo().get(), voiceDefault());
    EXPECT_EQ(model->shortcuts().lookupCombo().get(), lookupDefault());
    model->shortcuts().setShortcut(
        ShortcutTarget::voice, "Space", HeldModifiers{.control = true, .option = true, .shift = true}, false);
    // The change takes effect in this model although it is not saved.
    EXPECT_EQ(model->shortcuts().voiceCombo().get(), (ShortcutCombo{49, kControl | kOption | ShortcutCombo::shift}));
    // Read through a reopened store, so the check sees what was saved: the old F8 value is still
    // there.
    EXPECT_EQ(h.reopenedPreferences().string("voice-shortcut-combo"), encodeShortcutCombo(kSuperAltF8).dump());
}

// Nothing stored: the running channel's defaults are registered; a reset goes back to
// them and stores them explicitly.
TEST(ShortcutSettings, TheChannelDefaultsAreUsedAtLaunchAndByAReset)
{
    const bool local = ApplicationIdentity::channel() == PackageChannel::localTest;
    ModelHarness h;
    const auto model = h.make();
    EXPECT_EQ(model->shortcuts().voiceCombo().get(), voiceDefault());
    EXPECT_EQ(model->shortcuts().lookupCombo().get(), lookupDefault());
    EXPECT_TRUE(model->shortcuts().voiceEnabled().get());
    EXPECT_TRUE(model->shortcuts().lookupEnabled().get());

    // Both targets are moved away from their defaults first, otherwise the resets would have
    // nothing to undo.
    model->shortcuts().setShortcut(ShortcutTarget::voice, "F8", HeldModifiers{.control = true, .option = true}, false);
    model->shortcuts().setShortcut(ShortcutTarget::lookup, "AltLeft", {}, true);
    model->shortcuts().resetShortcut(ShortcutTarget::voice);
    model->shortcuts().resetShortcut(ShortcutTarget::lookup);
    // A default that is a modifier alone carries the tap hint; a hot key default is named without
    // one.
    EXPECT_EQ(shortcutMessageText(*messageOf(*model, ShortcutTarget::voice)),
        local ? "已恢复默认：Alt+Super+空格" : "已恢复默认：右 Ctrl（单独按一下这个键就会触发）");
    EXPECT_EQ(shortcutMessageText(*messageOf(*model, ShortcutTarget::lookup)),
        local ? "已恢复默认：Alt+Super+D" : "已恢复默认：右 Alt（单独按一下这个键就会触发）");
    EXPECT_EQ(model->shortcuts().voiceCombo().get(), voiceDefault());
    // After the reset the key holds the default itself. It is not removed, so the next launch
    // finds a stored value and does not need the fallback.
    EXPECT_EQ(h.reopenedPreferences().string("voice-shortcut-combo"), encodeShortcutCombo(voiceDefault()).dump());
    EXPECT_EQ(h.reopenedPreferences().string("lookup-shortcut-combo"), encodeShortcutCombo(lookupDefault()).dump());
}

// MARK: changes from the page

struct ApplyCase {
    const char* name;
    std::function<void(ModelHarness&)> setUp; // before the model is made
    // Runs once the model exists, so launch has succeeded or failed under the earlier conditions.
    std::function<void(ModelHarness&)> beforeChange;
    ShortcutTarget target;
    std::function<void(AppModel&)> change;
    bool ok;
    std::function<std::string()> text;
    // Can be false although ok is true: asking again for a combination that is already registered
    // succeeds without doing anything.
    bool changed; // the combination was registered, kept and stored
    ShortcutCombo expected; // the target's combination afterwards
};

class ShortcutChange : public ::testing::TestWithParam<ApplyCase> { };

TEST_P(ShortcutChange, ReportsOneMessageAndChangesOnlyOnSuccess)
{
    const auto& c = GetParam();
    ModelHarness h;
    storeTaps(h);
    c.setUp(h);
    const auto model = h.make();
    const auto before = model->shortcuts().combo(c.target);
    // Read before the change, so that a refused change can be shown to have left the stored value
    // alone.
    const auto storedBefore = h.reopenedPreferences().string(std::string{rawValue(c.target)} + "-shortcut-combo");
    const bool enabledBefore = c.target == ShortcutTarget::voice ? model->shortcuts().voiceEnabled().get()
                                                                 : model->shortcuts().lookupEnabled().get();
    c.beforeChange(h);
    // Counted after launch, so that only registrations caused by the change itself show up in the
    // comparison.
    const auto attempts = h.hotKeys->registrationAttempts();
    const auto installs = h.inputMonitors->installs();

    c.change(*model);

    const auto message = messageOf(*model, c.target);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->ok(), c.ok);
    EXPECT_EQ(shortcutMessageText(*message), c.text());
    EXPECT_FALSE(message->id.empty());
    EXPECT_EQ(model->shortcuts().combo(c.target), c.expected);
    const auto stored = h.reopenedPreferences().string(std::string{rawValue(c.target)} + "-shortcut-combo");
    if (c.changed) {
        EXPECT_EQ(stored, encodeShortcutCombo(c.expected).dump());
        EXPECT_TRUE(c.target == ShortcutTarget::voice ? model->shortcuts().voiceEnabled().get()
                                                      : model->shortcuts().lookupEnabled().get());
    } else {
        EXPECT_EQ(model->shortcuts().combo(c.target), before);
        EXPECT_EQ(stored, storedBefore);
        EXPECT_EQ(c.target == ShortcutTarget::voice ? model->shortcuts().voiceEnabled().get()
                                                    : model->shortcuts().lookupEnabled().get(),
            enabledBefore);
    }
    // A combination used by the other target is refused before the system is asked, so neither a
    // hot key attempt nor a monitor installation may be added. The text's beginning picks out
    // those cases.
    if (!c.ok && !c.changed && c.text().starts_with("已用于")) {
        EXPECT_EQ(h.hotKeys->registrationAttempts(), attempts);
        EXPECT_EQ(h.inputMonitors->installs(), installs);
    }
}

// Stands for "no preparation" in the table. The test calls both functions without a check, and
// calling an empty std::function throws.
void nothing(ModelHarness&)
{
}

// Everything is captured by copy, because the returned function runs long after the arguments of
// this call are gone.
auto set(std::string code, HeldModifiers held, bool modifierOnly = false, ShortcutTarget target = ShortcutTarget::voice)
{
    return [=](AppModel& model) { model.shortcuts().setShortcut(target, code, held, modifierOnly); };
}

constexpr HeldModifiers kSuperAlt{.control = true, .option = true};

auto text(std::string value)
{
    return [value] { return value; };
}

// The suffix 仍使用 names the old combination only while that one is really registered. With right
// Ctrl tapped and the permission there, a refused change ends with it; when launch could not
// register the tap, the same refusal has none. Asking for the same combination does nothing if it
// is registered, but registers and stores it if it is not. Shift does not count as a modifier, so
// Shift and Command with a key is judged as one modifier. Combinations refused for their shape get
// no suffix either.
INSTANTIATE_TEST_SUITE_P(ShortcutSettings, ShortcutChange,
    ::testing::Values(
        ApplyCase{"the lookup combination for voice", nothing, nothing, ShortcutTarget::voice,
            set("AltRight", {}, true), false, text("已用于单词随手记，请换一个。仍使用 右 Ctrl。"), false, kRightCtrl},
        ApplyCase{"the voice combination for lookup", nothing, nothing, ShortcutTarget::lookup,
            set("MetaRight", {}, true, ShortcutTarget::lookup), false,
            text("已用于言出法随，请换一个。仍使用 右 Alt。"), false, kRightAlt},
        ApplyCase{"the same again while registered", nothing, nothing, ShortcutTarget::voice,
            set("MetaRight", {}, true), true, text("已生效：右 Ctrl"), false, kRightCtrl},
        ApplyCase{"a hot key", nothing, nothing, ShortcutTarget::voice, set("Space", kSuperAlt), true,
            text("已生效：Alt+Super+空格"), true, kSuperAltSpace},
        ApplyCase{"a function key gets the Fn hint", nothing, nothing, ShortcutTarget::voice, set("F8", kSuperAlt),
            true, text("已生效：Alt+Super+F8（部分键盘的 F 键需同时按住 Fn）"), true, kSuperAltF8},
        ApplyCase{"a modifier alone gets the tap hint", nothing, nothing, ShortcutTarget::voice,
            set("ControlRight", {}, true), true, text("已生效：右 Super（单独按一下这个键就会触发）"), true,
            ShortcutCombo{62, 0}},
        ApplyCase{"occupied while the old one works", nothing,
            [](ModelHarness& h) { h.hotKeys->occupyElsewhere(kSuperAltSpace); }, ShortcutTarget::voice,
            set("Space", kSuperAlt), false, text("这个组合已被其他软件占用，请换一个。仍使用 右 Ctrl。"), false,
            kRightCtrl},
        ApplyCase{"unavailable while the old one works", nothing,
            [](ModelHarness& h) { h.hotKeys->failNextRegistration(ShortcutError::Kind::unavailable); },
            ShortcutTarget::voice, set("Space", kSuperAlt), false,
            text("这个组合暂时无法使用，请换一个。仍使用 右 Ctrl。"), false, kRightCtrl},
        ApplyCase{"a tap without permission names the application", nothing,
            [](ModelHarness& h) { h.inputMonitors->trusted = false; }, ShortcutTarget::voice,
            set("ControlRight", {}, true), false, [] { return accessibilityText() + "仍使用 右 Ctrl。"; }, false,
            kRightCtrl},
        ApplyCase{"occupied with nothing registered: no suffix",
            [](ModelHarness& h) { h.inputMonitors->trusted = false; },
            [](ModelHarness& h) { h.hotKeys->occupyElsewhere(kSuperAltSpace); }, ShortcutTarget::voice,
            set("Space", kSuperAlt), false, text("这个组合已被其他软件占用，请换一个。"), false, kRightCtrl},
        ApplyCase{"the same combination, not registered, registers",
            [](ModelHarness& h) { h.inputMonitors->trusted = false; },
            [](ModelHarness& h) { h.inputMonitors->trusted = true; }, ShortcutTarget::voice, set("MetaRight", {}, true),
            true, text("已生效：右 Ctrl（单独按一下这个键就会触发）"), true, kRightCtrl},
        ApplyCase{"unknown key", nothing, nothing, ShortcutTarget::voice, set("Pause", kSuperAlt), false,
            text("这个按键不能用作快捷键，请换一个。"), false, kRightCtrl},
        ApplyCase{"reserved by the system", nothing, nothing, ShortcutTarget::voice, set("Space", {.command = true}),
            false, text("这个组合已被系统使用，请换一个。"), false, kRightCtrl},
        ApplyCase{"a bare key", nothing, nothing, ShortcutTarget::voice, set("KeyD", {}), false,
            text("单个字母、数字、空格、方向键等平时要用，设成快捷键会让它们在所有软件里失灵。请用右 Ctrl、右 Alt "
                 "这样的单个键，或同时按住至少两个修饰键（Ctrl、Alt、Super）再按一个键，也可以用 F13–F19。"),
            false, kRightCtrl},
        ApplyCase{"one modifier and a key", nothing, nothing, ShortcutTarget::voice,
            set("KeyD", {.shift = true, .command = true}), false,
            text("只按一个修饰键加一个键，容易和软件自带的快捷键（如 Ctrl+C）或菜单键（如 Alt+E）冲突。"
                 "请同时按住至少两个修饰键（Ctrl、Alt、Super，Shift 不算）再按一个键，或用右 Ctrl 这样的单个键。"),
            false, kRightCtrl},
        ApplyCase{"Shift alone", nothing, nothing, ShortcutTarget::voice, set("ShiftRight", {}, true), false,
            text("单独按 Shift 会和输入法切换中英文冲突。请换成右 Ctrl、右 Alt "
                 "这样的单个键，或同时按住至少两个修饰键再按一个键。"),
            false, kRightCtrl},
        ApplyCase{"a modifier name that is not tappable", nothing, nothing, ShortcutTarget::voice,
            set("CapsLock", {}, true), false, text("这个按键不能用作快捷键，请换一个。"), false, kRightCtrl}),
    [](const auto& info) {
        // The case names must still differ after this replacement, since gtest does not accept two
        // equal parameter names in one suite.
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ShortcutSettings, ASuccessfulChangeSetsTheNoticeAndIsRegisteredAtTheNextLaunch)
{
    ModelHarness h;
    {
        // The block ends the first model before the second is made, as a real restart would, so
        // the hot key is registered anew from the stored value.
        const auto model = h.make();
        model->shortcuts().setShortcut(ShortcutTarget::voice, "Space", kSuperAlt, false);
        EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()), "已启用 Alt+Super+空格，再按一次结束录音。");
    }
    const auto relaunched = h.make();
    const auto pressed = countPresses(*relaunched);
    EXPECT_EQ(relaunched->shortcuts().voiceCombo().get(), kSuperAltSpace);
    EXPECT_TRUE(relaunched->shortcuts().voiceEnabled().get());
    // Pressing it shows that the registration is real and reaches the new model's handlers, not
    // only that the flag is set.
    EXPECT_TRUE(h.hotKeys->press(kSuperAltSpace));
    EXPECT_EQ(pressed->voice, 1);
}

// A registration lets go of the other kind only once the new one holds: a refused hot key
// leaves the tap working, an accepted one replaces it.
TEST(ShortcutSettings, RegisteringReleasesTheOtherKindOnlyOnSuccess)
{
    ModelHarness h;
    storeTaps(h);
    const auto model = h.make();
    const auto pressed = countPresses(*model);

    h.hotKeys->occupyElsewhere(kSuperAltSpace);
    // registerShortcut reports a refusal by throwing; turning it into a message is left to its
    // callers.
    EXPECT_THROW(model->shortcuts().registerShortcut(kSuperAltSpace, ShortcutTarget::voice), ShortcutError);
    // The refused hot key must not have cost the tap: it still counts.
    tap(h, 54, kCommand);
    EXPECT_EQ(pressed->voice, 1);

    model->shortcuts().registerShortcut(kSuperAltF8, ShortcutTarget::voice);
    tap(h, 54, kCommand);
    EXPECT_EQ(pressed->voice, 1); // the tap is gone
    EXPECT_TRUE(h.hotKeys->press(kSuperAltF8));
    EXPECT_EQ(pressed->voice, 2);

    // And back: a refused tap keeps the hot key, an accepted one releases it.
    h.inputMonitors->trusted = false;
    // The same rule the other way round: the tap is refused for lack of trust, so the hot key has
    // to stay registered.
    EXPECT_THROW(model->shortcuts().registerShortcut(kRightCtrl, ShortcutTarget::voice), ShortcutError);
    // The key is still down from the press above, so it is let go before it is pressed again.
    EXPECT_TRUE(h.hotKeys->release(kSuperAltF8));
    EXPECT_TRUE(h.hotKeys->press(kSuperAltF8));
    EXPECT_EQ(pressed->voice, 3);
    h.inputMonitors->trusted = true;
    model->shortcuts().registerShortcut(kRightCtrl, ShortcutTarget::voice);
    // press returns false when no registration holds the combination, which shows that the
    // accepted tap released it.
    EXPECT_FALSE(h.hotKeys->press(kSuperAltF8));
    tap(h, 54, kCommand);
    EXPECT_EQ(pressed->voice, 4);
}

TEST(ShortcutSettings, ChangesAreRefusedWhileADictationIsBusy)
{
    ModelHarness h;
    const auto model = h.make();
    // The dictation is started after launch, so both shortcuts are already registered and only
    // changes are blocked.
    startDictation(h, *model);
    ASSERT_TRUE(model->voice()->busy());
    // Taken after launch, so an equal count at the end means that neither call got as far as a
    // registration.
    const auto attempts = h.hotKeys->registrationAttempts();

    model->shortcuts().setShortcut(ShortcutTarget::voice, "Space", kSuperAlt, false);
    model->shortcuts().resetShortcut(ShortcutTarget::lookup);

    // Each target gets the refusal under its own entry, and a reset is held back just as a change
    // is.
    for (const auto target : {ShortcutTarget::voice, ShortcutTarget::lookup}) {
        const auto message = messageOf(*model, target);
        ASSERT_TRUE(message);
        EXPECT_FALSE(message->ok());
        EXPECT_EQ(shortcutMessageText(*message), "请先结束本次录音或处理，再修改快捷键。");
    }
    EXPECT_EQ(model->shortcuts().voiceCombo().get(), voiceDefault());
    EXPECT_EQ(h.hotKeys->registrationAttempts(), attempts);
    // The dictation would wait for the permission without end, so it is cancelled and its work is
    // run out before the model goes away.
    model->voice()->cancel(VoiceCoordinator::Force::yes);
    h.runUntilIdle();
}

// MARK: the retry every 2 seconds

TEST(ShortcutSettings, RetryRegistersOnlyUnregisteredTargetsOnceThePermissionIsThere)
{
    ModelHarness h;
    bool permitted = false;
    // Captured by reference, so the test can grant the permission later to the same model. This is
    // the question the retry asks first; trusted, below, decides whether a tap can really be
    // installed.
    h.permissions.accessibilityPermitted = [&permitted] { return permitted; };
    h.inputMonitors->trusted = false;
    storeTaps(h);
    // Lookup becomes a hot key, which needs no permission and is registered at launch. Only voice
    // is left for the retry.
    store(h, ShortcutTarget::lookup, kSuperAltD);
    const auto model = h.make();
    ASSERT_FALSE(model->shortcuts().voiceEnabled().get());
    ASSERT_TRUE(model->shortcuts().lookupEnabled().get());
    const auto launchMessage = messageOf(*model, ShortcutTarget::voice);
    ASSERT_TRUE(launchMessage);

    // The user asks for another tap meanwhile; it is refused and must not be applied later.
    model->shortcuts().setShortcut(ShortcutTarget::voice, "ControlRight", {}, true);
    const auto refused = messageOf(*model, ShortcutTarget::voice);

    // Gates: the permission missing; then a dictation busy.
    h.inputMonitors->trusted = true;
    // Installing the tap would work by now, but the permission is still reported missing, so the
    // retry must not even try.
    model->shortcuts().retryNeedingPermission();
    EXPECT_FALSE(model->shortcuts().voiceEnabled().get());
    permitted = true;
    startDictation(h, *model);
    ASSERT_TRUE(model->voice()->busy());
    model->shortcuts().retryNeedingPermission();
    EXPECT_FALSE(model->shortcuts().voiceEnabled().get());
    // A retry held back by the dictation leaves the last message as it was.
    EXPECT_EQ(messageOf(*model, ShortcutTarget::voice), refused);
    model->voice()->cancel(VoiceCoordinator::Force::yes);
    h.runUntilIdle();

    const auto attempts = h.hotKeys->registrationAttempts();
    // Both gates are open now. The retry uses the combination in force, right Ctrl, and not the
    // refused right Super.
    model->shortcuts().retryNeedingPermission();
    EXPECT_TRUE(model->shortcuts().voiceEnabled().get());
    EXPECT_EQ(model->shortcuts().voiceCombo().get(), kRightCtrl);
    // Success removes the message, since its advice no longer applies; the notice tells of the
    // shortcut instead.
    EXPECT_FALSE(messageOf(*model, ShortcutTarget::voice));
    EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()), "已启用 右 Ctrl，再按一次结束录音。");
    EXPECT_EQ(h.hotKeys->registrationAttempts(), attempts); // the registered lookup key was left alone

    const auto installs = h.inputMonitors->installs();
    model->shortcuts().retryNeedingPermission(); // both registered: nothing to do
    // With both targets registered a further call installs nothing, so calling it again and again
    // is harmless.
    EXPECT_EQ(h.inputMonitors->installs(), installs);
}

TEST(ShortcutSettings, AFailedRetryKeepsTheMessageAndTheFlag)
{
    ModelHarness h;
    store(h, ShortcutTarget::voice, kSuperAltSpace);
    // The combination stays held elsewhere for the whole test, so no retry can succeed, whatever
    // the permission.
    h.hotKeys->occupyElsewhere(kSuperAltSpace);
    const auto model = h.make();
    const auto message = messageOf(*model, ShortcutTarget::voice);
    ASSERT_TRUE(message);
    model->shortcuts().retryNeedingPermission();
    EXPECT_FALSE(model->shortcuts().voiceEnabled().get());
    // A retry without success is silent: the reason given at launch stays as it was, and no new
    // message takes its place.
    EXPECT_EQ(messageOf(*model, ShortcutTarget::voice), message);
}

} // namespace
} // namespace velmora

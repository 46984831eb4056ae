#include "system/X11HotKeys.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "DesktopInput.h"
#include "input/GlobalShortcut.h"
#include "input/ShortcutError.h"
#include "system/X11Keyboard.h"

namespace velmora {
namespace {

using testing::pumpIdle;
using testing::pumpUntil;
using testing::Typist;

constexpr auto kControl = ShortcutCombo::control; // Super
constexpr auto kOption = ShortcutCombo::option; // Alt
constexpr auto kShift = ShortcutCombo::shift;
constexpr auto kCommand = ShortcutCombo::command; // Ctrl
const ShortcutCombo kSuperAltD{2, kControl | kOption};
const ShortcutCombo kSuperAltSpace{49, kControl | kOption};

struct HotKeyDesk : ::testing::Test {
    X11Keyboard keyboard;
    X11HotKeys hotKeys{keyboard};
    GlobalShortcut voice{GlobalShortcut::Kind::voice, hotKeys};
    GlobalShortcut lookup{GlobalShortcut::Kind::lookup, hotKeys};
    Typist typist;
    int voiceActions = 0;
    int lookupActions = 0;

    HotKeyDesk()
    {
        voice.action = [this] { ++voiceActions; };
        lookup.action = [this] { ++lookupActions; };
    }
    ~HotKeyDesk() override
    {
        setLocks(LockMask | numLockMask(), 0);
        if (std::system("setxkbmap us") != 0)
            ADD_FAILURE() << "setxkbmap us";
    }

    [[nodiscard]] unsigned numLockMask() const { return XkbKeysymToModifiers(typist.display(), XK_Num_Lock); }
    void setLocks(unsigned affect, unsigned values)
    {
        XkbLockModifiers(typist.display(), XkbUseCoreKbd, affect, values);
        XSync(typist.display(), False);
    }
    // Types the chord and waits until the grabbing connection has seen the key's press and
    // release, so what they caused has happened.
    void type(std::initializer_list<std::string_view> modifiers, std::string_view key)
    {
        const auto before = keyboard.keyEventsForTesting();
        typist.chord(modifiers, key);
        ASSERT_TRUE(pumpUntil([&] { return keyboard.keyEventsForTesting() >= before + 2; }));
        pumpIdle();
    }
    // A keyboard change notice that moves no key: another client writes an unused key's
    // symbols back as they are. Returns once the grabbing connection has handled it.
    void rewriteUnusedKey()
    {
        auto* display = typist.display();
        const auto code = static_cast<KeyCode>(typist.keycode("FK19"));
        int perKey = 0;
        KeySym* symbols = XGetKeyboardMapping(display, code, 1, &perKey);
        ASSERT_NE(symbols, nullptr);
        XChangeKeyboardMapping(display, code, perKey, symbols, 1);
        XFree(symbols);
        XSync(display, False);
        awaitNotices();
    }
    // The notices the server sent are in after a round trip; each is handled.
    void awaitNotices()
    {
        int mappings = 0;
        const auto listener = keyboard.addMappingListener([&] { ++mappings; });
        XSync(keyboard.connection().display(), False);
        pumpIdle();
        keyboard.removeMappingListener(listener);
        EXPECT_GE(mappings, 1) << "no keyboard notice came";
    }
    // Types a chord that nothing of ours grabs, then one that is, and waits for the latter:
    // the former has been handled by then, so its having done nothing is seen.
    void typeUngrabbed(std::initializer_list<std::string_view> modifiers, std::string_view key)
    {
        typist.chord(modifiers, key);
        XSync(keyboard.connection().display(), False);
        pumpIdle();
    }
};

TEST_F(HotKeyDesk, ActsOncePerPressWhateverTheLocks)
{
    const struct {
        const char* why;
        ShortcutCombo combo;
        std::vector<std::string_view> modifiers;
        std::string_view key;
    } combos[] = {
        {"Super+Alt+D", kSuperAltD, {"LWIN", "LALT"}, "AC03"},
        {"Super+Alt+Space", kSuperAltSpace, {"LWIN", "LALT"}, "SPCE"},
        {"Ctrl+Shift+Super+A", ShortcutCombo{0, kCommand | kShift | kControl}, {"LCTL", "LFSH", "LWIN"}, "AC01"},
        {"right-hand modifiers", kSuperAltD, {"RWIN", "LALT"}, "AC03"},
    };
    const struct {
        const char* why;
        unsigned locks;
    } lockStates[]
        = {{"no lock", 0}, {"Num Lock", numLockMask()}, {"Caps Lock", LockMask}, {"both", LockMask | numLockMask()}};
    for (const auto& combo : combos) {
        voice.registerCombo(combo.combo);
        for (const auto& locks : lockStates) {
            SCOPED_TRACE(std::string{combo.why} + ", " + locks.why);
            setLocks(LockMask | numLockMask(), locks.locks);
            const int before = voiceActions;
            const auto events = keyboard.keyEventsForTesting();
            for (const auto modifier : combo.modifiers)
                typist.down(modifier);
            typist.down(combo.key);
            typist.up(combo.key);
            for (const auto modifier : combo.modifiers)
                typist.up(modifier);
            ASSERT_TRUE(pumpUntil([&] { return keyboard.keyEventsForTesting() >= events + 2; }));
            pumpIdle();
            EXPECT_EQ(voiceActions, before + 1);
        }
    }
    setLocks(LockMask | numLockMask(), 0);
    // Fewer modifiers than registered: not the shortcut.
    const int before = voiceActions;
    voice.registerCombo(kSuperAltD);
    typeUngrabbed({"LWIN"}, "AC03");
    EXPECT_EQ(voiceActions, before);
}

TEST_F(HotKeyDesk, AKeyHeldPastItsRepeatDelayActsOnce)
{
    XkbSetAutoRepeatRate(typist.display(), XkbUseCoreKbd, 60, 20);
    XSync(typist.display(), False);
    voice.registerCombo(kSuperAltD);
    lookup.registerCombo(kSuperAltSpace);
    const struct {
        const char* why;
        std::string_view key;
        int* actions;
    } cases[] = {{"voice", "AC03", &voiceActions}, {"lookup", "SPCE", &lookupActions}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto before = keyboard.keyEventsForTesting();
        typist.down("LWIN");
        typist.down("LALT");
        typist.down(c.key);
        // The press and at least three repeats have arrived.
        ASSERT_TRUE(pumpUntil([&] { return keyboard.keyEventsForTesting() >= before + 4; }));
        typist.up(c.key);
        typist.up("LALT");
        typist.up("LWIN");
        const auto held = keyboard.keyEventsForTesting();
        ASSERT_TRUE(pumpUntil([&] { return keyboard.keyEventsForTesting() > held; }));
        pumpIdle();
        EXPECT_EQ(*c.actions, 1);
    }
    type({"LWIN", "LALT"}, "AC03");
    EXPECT_EQ(voiceActions, 2) << "the next press acts again";
}

TEST_F(HotKeyDesk, ACombinationAnotherClientHoldsIsOccupiedAndThePreviousOneStays)
{
    Typist other;
    const auto d = other.keycode("AC03");
    const unsigned superAlt = Mod4Mask | Mod1Mask;
    XGrabKey(other.display(), static_cast<int>(d), superAlt, DefaultRootWindow(other.display()), False, GrabModeAsync,
        GrabModeAsync);
    XSync(other.display(), False);

    voice.registerCombo(kSuperAltSpace);
    try {
        voice.registerCombo(kSuperAltD);
        ADD_FAILURE() << "registered";
    } catch (const ShortcutError& error) {
        EXPECT_EQ(error.kind, ShortcutError::Kind::occupied);
    }
    type({"LWIN", "LALT"}, "SPCE");
    EXPECT_EQ(voiceActions, 1);

    // The other shortcut of this process holds it: occupied as well.
    try {
        lookup.registerCombo(kSuperAltSpace);
        ADD_FAILURE() << "registered";
    } catch (const ShortcutError& error) {
        EXPECT_EQ(error.kind, ShortcutError::Kind::occupied);
    }
    // Registering the same combination again keeps it grabbed.
    voice.registerCombo(kSuperAltSpace);
    type({"LWIN", "LALT"}, "SPCE");
    EXPECT_EQ(voiceActions, 2);
    // After the voice shortcut lets it go, the lookup shortcut may take it.
    voice.unregister();
    lookup.registerCombo(kSuperAltSpace);
    type({"LWIN", "LALT"}, "SPCE");
    EXPECT_EQ(lookupActions, 1);
    EXPECT_EQ(voiceActions, 2);
}

TEST_F(HotKeyDesk, RefusesWhatThisKeyboardCannotGrab)
{
    const struct {
        const char* why;
        ShortcutCombo combo;
    } cases[] = {
        {"a code without a key", ShortcutCombo{10, kControl | kOption}},
        {"a modifier tap", ShortcutCombo{54, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            static_cast<void>(hotKeys.registerHotKey(c.combo, {}, nullptr));
            ADD_FAILURE() << "registered";
        } catch (const ShortcutError& error) {
            EXPECT_EQ(error.kind, ShortcutError::Kind::unavailable);
        }
    }
    ShortcutCombo stray{2, 0};
    stray.modifiers = 0x10000 | kControl; // decoded unmasked from a damaged file
    EXPECT_THROW(static_cast<void>(hotKeys.registerHotKey(stray, {}, nullptr)), ShortcutError);
}

TEST_F(HotKeyDesk, FindsEveryKeyOfTheTablesOnAPcKeyboard)
{
    std::vector<std::string_view> names;
    for (const auto& key : shortcutKeys())
        names.push_back(key.xkbName);
    for (const auto& key : shortcutModifierKeys())
        names.push_back(key.xkbName);
    for (const std::uint32_t other : {56u, 60u, 57u, 53u})
        names.push_back(*xkbKeyName(other));
    for (const auto name : names) {
        SCOPED_TRACE(std::string{name});
        const auto keycode = keyboard.keycode(name);
        ASSERT_NE(keycode, 0u);
        // The us layout gives F19 no symbol; grabs go by keycode, so it works all the same.
        if (name != "FK19") {
            EXPECT_NE(XkbKeycodeToKeysym(typist.display(), static_cast<KeyCode>(keycode), 0, 0),
                static_cast<KeySym>(NoSymbol));
        }
    }
    for (const auto stored : {kControl, kOption, kShift, kCommand})
        EXPECT_TRUE(keyboard.xModifiers(stored).has_value()) << stored;

    lookup.registerCombo(ShortcutCombo::from("F19", HeldModifiers{}));
    type({}, "FK19");
    EXPECT_EQ(lookupActions, 1);
}

TEST_F(HotKeyDesk, FollowsPhysicalKeysAcrossLayouts)
{
    // Y is the key right of T whatever the layout; under "de" it types z.
    const ShortcutCombo superAltY{16, kControl | kOption};
    voice.registerCombo(superAltY);
    int mappings = 0;
    const auto listener = keyboard.addMappingListener([&] { ++mappings; });
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    // The server sent the change notices before setxkbmap ended: a round trip brings them
    // all in, and the grabbing connection grabs again for each.
    XSync(keyboard.connection().display(), False);
    pumpIdle();
    keyboard.removeMappingListener(listener);
    EXPECT_GE(mappings, 1);

    type({"LWIN", "LALT"}, "AD06");
    EXPECT_EQ(voiceActions, 1) << "the physical Y key";
    const auto letterY = XKeysymToKeycode(typist.display(), XK_y);
    ASSERT_NE(letterY, typist.keycode("AD06")) << "the de layout is on";
    typeUngrabbed({"LWIN", "LALT"}, "AB01");
    EXPECT_EQ(voiceActions, 1) << "the key that types y under de is not the shortcut";
}

TEST_F(HotKeyDesk, KeepsItsGrabsThroughAKeyboardNoticeThatMovesNoKey)
{
    // The server sends such notices on the first key from another keyboard (a typed paste
    // is one), just as a chord starts: a grab let go and taken again in between loses the
    // press.
    const struct {
        const char* why;
        std::function<void(HotKeyDesk&)> notice;
    } cases[] = {
        {"an unused key rewritten", [](HotKeyDesk& desk) { desk.rewriteUnusedKey(); }},
        {"the same layout loaded again",
            [](HotKeyDesk& desk) {
                ASSERT_EQ(std::system("setxkbmap us"), 0);
                desk.awaitNotices();
            }},
    };
    voice.registerCombo(kSuperAltSpace);
    lookup.registerCombo(kSuperAltD);
    int expectedVoice = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto ungrabs = keyboard.ungrabRequestsForTesting();
        c.notice(*this);
        EXPECT_EQ(keyboard.ungrabRequestsForTesting(), ungrabs) << "a grab was let go";
        type({"LWIN", "LALT"}, "SPCE");
        EXPECT_EQ(voiceActions, ++expectedVoice);
    }
    type({"LWIN", "LALT"}, "AC03");
    EXPECT_EQ(lookupActions, 1);
}

TEST_F(HotKeyDesk, AKeyHeldThroughAKeyboardNoticeEndsItsPress)
{
    voice.registerCombo(kSuperAltSpace);
    const auto before = keyboard.keyEventsForTesting();
    typist.down("LWIN");
    typist.down("LALT");
    typist.down("SPCE");
    ASSERT_TRUE(pumpUntil([&] { return keyboard.keyEventsForTesting() > before; }));
    EXPECT_EQ(voiceActions, 1);
    rewriteUnusedKey();
    const auto held = keyboard.keyEventsForTesting();
    typist.up("SPCE");
    typist.up("LALT");
    typist.up("LWIN");
    ASSERT_TRUE(pumpUntil([&] { return keyboard.keyEventsForTesting() > held; }));
    pumpIdle();
    // Had the release been dropped, the next press would pass for a repeat.
    type({"LWIN", "LALT"}, "SPCE");
    EXPECT_EQ(voiceActions, 2);
}

} // namespace
} // namespace velmora

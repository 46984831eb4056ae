/*
 * Checks a global shortcut against a fake hot key service that records grabs and ungrabs and
 * simulates presses and releases. A press travels from the fake to the shortcut that holds the
 * combination, which runs its action once until a release or a new registration re-arms it.
 * Registering either moves the shortcut to the new combination or throws and leaves the earlier
 * state in force. The voice and lookup shortcuts share one service, so they can also collide with
 * each other.
 */
#include "input/GlobalShortcut.h"

#include <vector>

#include <gtest/gtest.h>

#include "input/ShortcutError.h"
#include "support/FakeHotKeys.h"
#include "support/Log.h"

namespace velmora {
namespace {

using testing::FakeHotKeys;

// The names follow the printed labels, where the control bit is shown as Super and the option bit
// as Alt.
const ShortcutCombo kSuperAltD{2, ShortcutCombo::control | ShortcutCombo::option};
const ShortcutCombo kSuperAltSpace{49, ShortcutCombo::control | ShortcutCombo::option};

// Both shortcuts use the same hotKeys member, which must be declared before them. Sharing it is
// what lets one shortcut occupy a combination the other wants.
struct Shortcuts {
    FakeHotKeys hotKeys;
    GlobalShortcut voice{GlobalShortcut::Kind::voice, hotKeys};
    GlobalShortcut lookup{GlobalShortcut::Kind::lookup, hotKeys};
    int voiceActions = 0;
    int lookupActions = 0;
    Shortcuts()
    {
        voice.action = [this] { ++voiceActions; };
        lookup.action = [this] { ++lookupActions; };
    }
};

TEST(GlobalShortcutTest, ActsOncePerPressHoweverLongTheKeysAreHeld)
{
    for (const auto kind : {GlobalShortcut::Kind::voice, GlobalShortcut::Kind::lookup}) {
        SCOPED_TRACE(kind == GlobalShortcut::Kind::voice ? "voice" : "lookup");
        FakeHotKeys hotKeys;
        GlobalShortcut shortcut{kind, hotKeys};
        int actions = 0;
        shortcut.action = [&] { ++actions; };
        shortcut.registerCombo(kSuperAltD);
        EXPECT_TRUE(hotKeys.press(kSuperAltD));
        // The return value tells whether the press was handled, which is separate from whether the
        // action ran: three presses are handled here and the count stays at 1.
        EXPECT_TRUE(hotKeys.press(kSuperAltD)) << "a repeat is handled, without acting";
        EXPECT_TRUE(hotKeys.press(kSuperAltD));
        EXPECT_EQ(actions, 1);
        // The release ends the press in progress, so the next press counts as new and brings the
        // count to 2.
        EXPECT_TRUE(hotKeys.release(kSuperAltD));
        EXPECT_TRUE(hotKeys.press(kSuperAltD));
        EXPECT_EQ(actions, 2);
    }
}

TEST(GlobalShortcutTest, LogsTheVoicePress)
{
    // The capture has to exist before the press, or the line would be logged outside it.
    const ScopedLogCapture log;
    Shortcuts s;
    s.voice.registerCombo(kSuperAltSpace);
    s.hotKeys.press(kSuperAltSpace);
    EXPECT_TRUE(log.sink().contains("Voice shortcut pressed"));
    // Reading index 0 also pins that nothing of another category was logged before the press,
    // registration included.
    EXPECT_EQ(log.sink().records().at(0).category, LogCategory::shortcut);
}

TEST(GlobalShortcutTest, AReplacedCombinationNoLongerActs)
{
    Shortcuts s;
    s.lookup.registerCombo(kSuperAltD);
    s.lookup.registerCombo(kSuperAltSpace);
    EXPECT_FALSE(s.hotKeys.press(kSuperAltD)) << "no longer held";
    // The whole list is compared, so the old combination must have been let go exactly once and
    // the new one not at all.
    EXPECT_EQ(s.hotKeys.ungrabbed(), std::vector{kSuperAltD});
    EXPECT_TRUE(s.hotKeys.press(kSuperAltSpace));
    EXPECT_EQ(s.lookupActions, 1);
    EXPECT_EQ(s.voiceActions, 0);
}

TEST(GlobalShortcutTest, AFailedRegistrationKeepsThePreviousOne)
{
    const struct {
        const char* why;
        // Sets up the obstacle for one case. It runs after the first registration, because a
        // failure armed earlier would hit that one instead.
        std::function<void(Shortcuts&)> script;
        ShortcutError::Kind kind;
    } cases[] = {
        {"another application holds it", [](Shortcuts& s) { s.hotKeys.occupyElsewhere(kSuperAltSpace); },
            ShortcutError::Kind::occupied},
        {"the other shortcut holds it", [](Shortcuts& s) { s.lookup.registerCombo(kSuperAltSpace); },
            ShortcutError::Kind::occupied},
        {"not available here", [](Shortcuts& s) { s.hotKeys.failNextRegistration(ShortcutError::Kind::unavailable); },
            ShortcutError::Kind::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Shortcuts s;
        s.voice.registerCombo(kSuperAltD);
        c.script(s);
        try {
            s.voice.registerCombo(kSuperAltSpace);
            ADD_FAILURE() << "registered";
        } catch (const ShortcutError& error) {
            EXPECT_EQ(error.kind, c.kind);
        }
        // Pressing the old combination proves that the grab itself survived, not just the
        // shortcut's record of it.
        EXPECT_TRUE(s.hotKeys.press(kSuperAltD));
        EXPECT_EQ(s.voiceActions, 1) << "the previous combination still acts";
    }
}

TEST(GlobalShortcutTest, AFailedFirstRegistrationLeavesTheShortcutUnregistered)
{
    Shortcuts s;
    s.hotKeys.failNextRegistration(ShortcutError::Kind::unavailable);
    EXPECT_THROW(s.voice.registerCombo(kSuperAltD), ShortcutError);
    EXPECT_FALSE(s.voice.isRegistered());
    EXPECT_TRUE(s.hotKeys.held().empty());
    // The armed failure applies to one registration only, so the same call now succeeds and shows
    // that the failed try left nothing in the way.
    s.voice.registerCombo(kSuperAltD);
    EXPECT_TRUE(s.hotKeys.press(kSuperAltD));
    EXPECT_EQ(s.voiceActions, 1);
}

TEST(GlobalShortcutTest, ReRegisteringTheSameCombinationKeepsItHeld)
{
    Shortcuts s;
    s.voice.registerCombo(kSuperAltD);
    s.voice.registerCombo(kSuperAltD);
    EXPECT_EQ(s.hotKeys.held(), std::vector{kSuperAltD});
    EXPECT_EQ(s.hotKeys.grabbed(), std::vector{kSuperAltD}) << "grabbed once";
    // An ungrab followed by a new grab would end in the same held list, but would leave a gap in
    // which another application could take the combination.
    EXPECT_TRUE(s.hotKeys.ungrabbed().empty()) << "never let go in between";
    EXPECT_TRUE(s.hotKeys.press(kSuperAltD));
    EXPECT_EQ(s.voiceActions, 1);
}

TEST(GlobalShortcutTest, ANewRegistrationOrUnregisterForgetsAPressInProgress)
{
    Shortcuts s;
    s.voice.registerCombo(kSuperAltD);
    // No release follows, so the shortcut still counts as pressed when the combination is
    // replaced.
    s.hotKeys.press(kSuperAltD);
    EXPECT_TRUE(s.voice.isPressed());
    s.voice.registerCombo(kSuperAltSpace);
    EXPECT_FALSE(s.voice.isPressed());
    s.hotKeys.press(kSuperAltSpace);
    // Had the old press been remembered, this one would pass for a repeat and the count would stay
    // at 1.
    EXPECT_EQ(s.voiceActions, 2) << "the release of the old combination never came";

    s.voice.unregister();
    EXPECT_FALSE(s.voice.isPressed());
    EXPECT_FALSE(s.voice.isRegistered());
    EXPECT_TRUE(s.hotKeys.held().empty()) << "the handler goes with the hot key";
    // Unregistering twice must be harmless and must not block a later registration.
    s.voice.unregister();
    s.voice.registerCombo(kSuperAltD);
    EXPECT_TRUE(s.hotKeys.press(kSuperAltD));
    EXPECT_EQ(s.voiceActions, 3);
}

} // namespace
} // namespace velmora

/*
 * Drives a watcher for a lone modifier key through fake monitors, a hand-advanced clock and an
 * executor that runs only when a test drains it. A press or release enters through modifierChange;
 * from another application it waits in the ui queue, and runUntilIdle lets it reach the action.
 * Registration installs a listener, and the tests check that failing, replacing, removing or
 * destroying leaves the right number behind. Time passes only through clock.advance, so hold
 * lengths are exact.
 */
#include "input/GlobalModifierTap.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "input/ShortcutCombo.h"
#include "input/ShortcutError.h"
#include "runtime/Clock.h"
#include "support/FakeClock.h"
#include "support/FakeInputMonitors.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeInputMonitors;

constexpr std::uint32_t kRightCommand = 54;
constexpr std::uint32_t kRightOption = 61;
constexpr auto kCommand = ShortcutCombo::command;
constexpr auto kOption = ShortcutCombo::option;

// The tap is built from the executor, monitors and clock, so those members must be declared before
// it. Destruction runs in reverse order, so the tap goes before them.
struct TapFixture {
    ManualExecutor ui;
    FakeClock clock;
    FakeInputMonitors monitors;
    GlobalModifierTap tap{ui.executor(), monitors, clock};
    int actions = 0;
    TapFixture()
    {
        // The lambda keeps the fixture's address, so the fixture has to stay where it was built.
        tap.action = [this] { ++actions; };
    }

    // Drains the queue after the press and again after the release, so the press is handled before
    // the clock moves by the hold time. The bit is the modifier state while the key is down; 0
    // afterwards means nothing is held.
    void tapKey(std::uint32_t code, std::uint32_t bit, Duration held = 100ms)
    {
        monitors.modifierChange(code, bit);
        ui.runUntilIdle();
        clock.advance(held);
        monitors.modifierChange(code, 0);
        ui.runUntilIdle();
    }
};

TEST(GlobalModifierTapTest, ActsOnATapOnALaterTurn)
{
    TapFixture f;
    f.tap.registerKey(kRightCommand);
    f.monitors.modifierChange(kRightCommand, kCommand);
    f.clock.advance(300ms);
    f.monitors.modifierChange(kRightCommand, 0);
    EXPECT_EQ(f.actions, 0) << "another application's event waits for a later turn";
    f.ui.runUntilIdle();
    EXPECT_EQ(f.actions, 1);

    // This application's own events are handled at once.
    f.monitors.modifierChange(kRightCommand, kCommand, MonitorScope::local);
    f.monitors.modifierChange(kRightCommand, 0, MonitorScope::local);
    EXPECT_EQ(f.actions, 2);
}

TEST(GlobalModifierTapTest, NoTapWhenHeldLongOrWithOtherInput)
{
    TapFixture f;
    f.tap.registerKey(kRightCommand);
    // 1200 ms is the length the detector's own table rejects as held too long, while it still
    // accepts 1000 ms.
    f.tapKey(kRightCommand, kCommand, 1200ms);
    EXPECT_EQ(f.actions, 0);

    f.monitors.modifierChange(kRightCommand, kCommand);
    // The other input lies between press and release in the queue, so the result depends on events
    // being handled in arrival order.
    f.monitors.otherInput();
    f.monitors.modifierChange(kRightCommand, 0);
    f.ui.runUntilIdle();
    EXPECT_EQ(f.actions, 0);
}

TEST(GlobalModifierTapTest, AnInterruptCancelsThePendingPress)
{
    // Right Option is the lookup tap; the voice action interrupts it while it is down.
    TapFixture f;
    f.tap.registerKey(kRightOption);
    f.monitors.modifierChange(kRightOption, kOption);
    // The press has to be handled first; otherwise the interrupt would find nothing pending to
    // cancel.
    f.ui.runUntilIdle();
    f.tap.interrupt();
    f.monitors.modifierChange(kRightOption, 0);
    f.ui.runUntilIdle();
    EXPECT_EQ(f.actions, 0);
}

TEST(GlobalModifierTapTest, AFailedRegistrationKeepsThePreviousOneWorking)
{
    const struct {
        const char* why;
        bool trusted;
        int monitors;
        ShortcutError::Kind kind;
    } cases[] = {
        {"not trusted", false, 2, ShortcutError::Kind::needsAccessibility},
        {"no monitor can be installed", true, 0, ShortcutError::Kind::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TapFixture f;
        f.tap.registerKey(kRightCommand);
        // The fakes turn hostile only after the first registration has succeeded, so there is a
        // working key to preserve.
        f.monitors.trusted = c.trusted;
        f.monitors.monitorsPerInstall = c.monitors;
        try {
            f.tap.registerKey(kRightOption);
            ADD_FAILURE() << "registered";
        } catch (const ShortcutError& error) {
            EXPECT_EQ(error.kind, c.kind);
        }
        // Fatal on purpose, because the next line dereferences the optional.
        ASSERT_TRUE(f.tap.detector().has_value());
        EXPECT_EQ(f.tap.detector()->target, kRightCommand);
        f.tapKey(kRightCommand, kCommand);
        EXPECT_EQ(f.actions, 1) << "the previous key still taps";
        // One listener means the failed attempt left nothing installed beside the old
        // registration.
        EXPECT_EQ(f.monitors.listenerCount(), 1u);
    }
}

TEST(GlobalModifierTapTest, ReplacingOrRemovingTheRegistrationRemovesItsMonitors)
{
    TapFixture f;
    f.tap.registerKey(kRightCommand);
    f.tap.registerKey(kRightOption);
    EXPECT_EQ(f.monitors.listenerCount(), 1u);
    // The replaced key is tapped first, so a leftover registration would show up as an action
    // here.
    f.tapKey(kRightCommand, kCommand);
    EXPECT_EQ(f.actions, 0);
    f.tapKey(kRightOption, kOption);
    EXPECT_EQ(f.actions, 1);

    f.tap.unregister();
    EXPECT_EQ(f.monitors.listenerCount(), 0u);
    EXPECT_FALSE(f.tap.isRegistered());
}

TEST(GlobalModifierTapTest, AnEventQueuedForAWatcherThatIsGoneIsDropped)
{
    ManualExecutor ui;
    FakeClock clock;
    FakeInputMonitors monitors;
    int actions = 0;
    // Held by pointer so that the watcher can be destroyed while the executor still has its events
    // queued.
    auto tap = std::make_unique<GlobalModifierTap>(ui.executor(), monitors, clock);
    tap->action = [&] { ++actions; };
    tap->registerKey(kRightCommand);
    monitors.modifierChange(kRightCommand, kCommand);
    monitors.modifierChange(kRightCommand, 0);
    // Both events are still queued at this point. Draining them afterwards must neither act nor
    // reach into the destroyed watcher.
    tap.reset();
    ui.runUntilIdle();
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(monitors.listenerCount(), 0u);
}

} // namespace
} // namespace velmora

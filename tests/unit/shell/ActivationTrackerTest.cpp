/*
 * Checks when the application counts as having become active, which depends on where focus rests
 * at an idle turn and not on each change before it. focusChanged() queues work through the first
 * callback; when that work runs, the second callback fires if focus has come to our window from
 * outside. The tests hold the queue themselves, so they decide when a turn ends.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "app/shell/ActivationTracker.h"

namespace velmora {
namespace {

// The UI loop's idle turns, run by the test.
struct Tracker {
    std::deque<std::function<void()>> idle;
    int becameActive = 0;
    // Both callbacks capture this, so a Tracker has to stay where it was made: those of a copy
    // would still write to the first object's queue and counter.
    ActivationTracker tracker{
        [this](std::function<void()> work) { idle.push_back(std::move(work)); }, [this] { ++becameActive; }};

    void idleTurn()
    {
        // The queue is emptied before the work runs, so anything queued meanwhile waits for the
        // next turn and does not change the deque under the loop.
        auto turn = std::move(idle);
        idle.clear();
        for (auto& work : turn)
            work();
    }
};

using F = FocusOwner;

struct SettleCase {
    const char* name;
    std::vector<std::vector<FocusOwner>> turns; // each inner list happens within one turn
    int becameActive;
    bool activeAtEnd;
};

class ActivationSettling : public ::testing::TestWithParam<SettleCase> { };

TEST_P(ActivationSettling, FiresOnlyWhenFocusSettlesInOurWindowFromOutside)
{
    const auto& c = GetParam();
    Tracker t;
    // In AwayAndBack each step has its own turn, so ours settles twice and the count is 2. In
    // BackAndForthWithinATurn the foreign step is already over when the idle turn comes, and the
    // count stays 1.
    for (const auto& turn : c.turns) {
        for (auto step : turn)
            t.tracker.focusChanged(step);
        t.idleTurn();
    }
    EXPECT_EQ(t.becameActive, c.becameActive);
    EXPECT_EQ(t.tracker.active(), c.activeAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Activation, ActivationSettling,
    ::testing::Values(SettleCase{"LaunchFocusesOurWindow", {{F::ours}}, 1, true},
        SettleCase{"FromAnotherApplication", {{F::foreign}, {F::ours}}, 1, true},
        // Between two of our windows the desktop passes through no focus in the same turn.
        SettleCase{"BetweenOurWindows", {{F::ours}, {F::none, F::ours}}, 1, true},
        SettleCase{"BackAndForthWithinATurn", {{F::ours}, {F::foreign, F::ours}}, 1, true},
        SettleCase{"AwayAndBack", {{F::ours}, {F::foreign}, {F::ours}}, 2, true},
        // The lookup panel takes focus without activating us.
        SettleCase{"PanelOnly", {{F::foreign}, {F::oursNonActivating}}, 0, false},
        SettleCase{"PanelThenMainWindow", {{F::foreign}, {F::oursNonActivating}, {F::ours}}, 1, true},
        SettleCase{"AwayToForeign", {{F::ours}, {F::foreign}}, 1, false},
        SettleCase{"SameWindowAgain", {{F::ours}, {F::ours}}, 1, true}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(ActivationSettling, SettlesOncePerTurnHoweverManyChanges)
{
    Tracker t;
    t.tracker.focusChanged(F::foreign);
    t.tracker.focusChanged(F::ours);
    t.tracker.focusChanged(F::none);
    t.tracker.focusChanged(F::ours);
    EXPECT_EQ(t.idle.size(), 1u);
    EXPECT_EQ(t.becameActive, 0); // nothing before the idle turn
    t.idleTurn();
    EXPECT_EQ(t.becameActive, 1);
}

TEST(ActivationSettling, ATurnQueuedBeforeTheTrackerWentAwayDoesNothing)
{
    std::deque<std::function<void()>> idle;
    int fired = 0;
    {
        ActivationTracker tracker{
            [&](std::function<void()> work) { idle.push_back(std::move(work)); }, [&] { ++fired; }};
        tracker.focusChanged(F::ours);
    }
    // The queued work outlives its tracker here; running it must neither reach into the destroyed
    // object nor fire the callback.
    idle.front()();
    EXPECT_EQ(fired, 0);
}

} // namespace
} // namespace velmora

/*
 * Checks what the background work does and in which order, by letting scripted hooks write their
 * names into a list and comparing that list with the expected one. An activation starts one pass:
 * the update check, then an account refresh or a login-service check as the account state asks.
 * The loops run on their own, a shortcut retry every 2 s and a periodic cycle every 300 s. Time
 * stands still until a test advances the fake clock, so each limit can be probed on both of its
 * sides. The last tests repeat the wiring with a whole model from the harness in place of the
 * scripted hooks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BackgroundActivities.h"
#include "support/FakeClock.h"
#include "support/ManualExecutor.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The activities over scripted operations that record their calls; each operation can
// take time on the fake clock, so a test can change the account while one runs.
struct Activities {
    ManualExecutor ui;
    // The callback drains the executor for the clock, which is why tests can read `calls` straight
    // after `advance` without another `runUntilIdle`.
    FakeClock clock{1'700'000'000'000, [this] { ui.runUntilIdle(); }};
    Calls calls;
    bool signedIn = false;
    bool smsAvailable = false;
    bool loginBusy = false;
    bool voiceBusy = false;
    // In the fake clock's milliseconds; empty stands for an account that was never refreshed.
    std::optional<std::int64_t> lastRefresh;
    Duration updateTakes{};
    std::shared_ptr<BackgroundActivities> activities;

    // Takes `self` and `name` as parameters because a coroutine keeps its parameters in its own
    // frame, while the captures of a coroutine lambda would live only as long as the lambda
    // object. The name is recorded before the sleep, so `calls` shows operations that have
    // started, not ones that have ended.
    static Awaitable<void> operation(Activities* self, std::string name, Duration takes)
    {
        self->calls.push_back(name);
        // A zero duration skips the sleep altogether, so an instant operation ends without the
        // clock being moved.
        if (takes > Duration{})
            co_await self->clock.sleep(takes);
    }

    Activities()
    {
        BackgroundActivities::Hooks hooks;
        hooks.checkForUpdate = [this] { return operation(this, "update", updateTakes); };
        hooks.checkLoginService = [this] { return operation(this, "loginService", {}); };
        hooks.refreshAccount = [this] { return operation(this, "refresh", {}); };
        hooks.retryShortcutsNeedingPermission = [this] { calls.push_back("retryShortcuts"); };
        hooks.signedIn = [this] { return signedIn; };
        hooks.smsAvailable = [this] { return smsAvailable; };
        hooks.loginBusy = [this] { return loginBusy; };
        hooks.voiceBusy = [this] { return voiceBusy; };
        hooks.lastAccountRefreshMs = [this] { return lastRefresh; };
        activities = BackgroundActivities::create(ui.executor(), clock, clock, std::move(hooks));
    }

    // The order matters. Dropping the activities first tells the loops to end; the hour then
    // outlasts every sleep used here (the longest is the 300 s period), so suspended coroutines
    // wake and finish while the clock, the executor and the members their hooks point to still
    // exist.
    ~Activities()
    {
        activities.reset();
        clock.advance(1h);
        ui.runUntilIdle();
    }

    void refreshedSecondsAgo(int seconds) { lastRefresh = clock.nowMilliseconds() - seconds * 1000; }
};

struct ActivationCase {
    const char* name;
    bool signedIn;
    bool smsAvailable;
    bool loginBusy;
    bool voiceBusy;
    std::optional<int> refreshAgeSeconds; // none: never refreshed
    Calls expected;
};

class ActivationPass : public ::testing::TestWithParam<ActivationCase> { };

// `updateTakes` stays zero here, so the whole pass completes in one `runUntilIdle` with no time
// passing.
TEST_P(ActivationPass, RunsTheUpdateCheckFirstThenWhatTheAccountNeeds)
{
    const auto& c = GetParam();
    Activities a;
    a.signedIn = c.signedIn;
    a.smsAvailable = c.smsAvailable;
    a.loginBusy = c.loginBusy;
    a.voiceBusy = c.voiceBusy;
    if (c.refreshAgeSeconds)
        a.refreshedSecondsAgo(*c.refreshAgeSeconds);
    a.activities->becameActive();
    a.ui.runUntilIdle();
    EXPECT_EQ(a.calls, c.expected);
}

// The rows pin the limits of each follow-up. A refresh needs a signed-in account, no voice
// activity and a last refresh more than 15 s old: 15 is still fresh, 16 is due. The login service
// is asked only when signed out, with SMS availability unknown and no login running.
INSTANTIATE_TEST_SUITE_P(Activities, ActivationPass,
    ::testing::Values(
        ActivationCase{"SignedOutLoginUnknown", false, false, false, false, std::nullopt, {"update", "loginService"}},
        ActivationCase{"SignedOutSmsKnown", false, true, false, false, std::nullopt, {"update"}},
        ActivationCase{"SignedOutLoginRunning", false, false, true, false, std::nullopt, {"update"}},
        ActivationCase{"RefreshTenSecondsOld", true, false, false, false, 10, {"update"}},
        ActivationCase{"RefreshFifteenSecondsOld", true, false, false, false, 15, {"update"}},
        ActivationCase{"RefreshSixteenSecondsOld", true, false, false, false, 16, {"update", "refresh"}},
        ActivationCase{"RefreshOldButVoiceBusy", true, false, false, true, 16, {"update"}},
        ActivationCase{"NeverRefreshed", true, false, false, false, std::nullopt, {"update", "refresh"}},
        // Login state belongs to signing in; a signed-in account ignores it.
        ActivationCase{"SignedInWhileLoginBusy", true, false, true, false, std::nullopt, {"update", "refresh"}}),
    [](const auto& info) { return std::string{info.param.name}; });

// The account is signed out when the pass begins and signed in when the update check ends. A pass
// that read the state at its start would record "loginService" instead of "refresh".
TEST(ActivationPass, ReadsTheAccountOnlyAfterTheUpdateCheckEnded)
{
    Activities a;
    a.updateTakes = 1s;
    a.activities->becameActive();
    a.ui.runUntilIdle();
    EXPECT_EQ(a.calls, (Calls{"update"}));
    // A restore finishes while the update check is still out.
    a.signedIn = true;
    a.clock.advance(1s);
    EXPECT_EQ(a.calls, (Calls{"update", "refresh"}));
}

// The second activation arrives before the clock has moved and is still not merged into the first.
// `smsAvailable` keeps each pass down to its update check, so the list counts passes.
TEST(ActivationPass, TwoActivationsMakeTwoPasses)
{
    Activities a;
    a.smsAvailable = true;
    a.updateTakes = 1s;
    a.activities->becameActive();
    a.activities->becameActive();
    a.ui.runUntilIdle();
    a.clock.advance(1s);
    EXPECT_EQ(a.calls, (Calls{"update", "update"}));
}

// The sleeping check still wakes after the reset. With the default state a pass that went on would
// add "loginService", so its absence shows that the pass stopped.
TEST(ActivationPass, EndsWhenTheActivitiesAreGoneDuringTheUpdateCheck)
{
    Activities a;
    a.updateTakes = 1s;
    a.activities->becameActive();
    a.ui.runUntilIdle();
    a.activities.reset();
    a.clock.advance(1s);
    EXPECT_EQ(a.calls, (Calls{"update"}));
}

// The first retry comes after a full period, not at the start. The 4 s step then crosses the
// deadlines at 4 s and 6 s, and both retries must run within that single advance.
TEST(PermissionLoop, RetriesEveryTwoSecondsFromTheStart)
{
    Activities a;
    a.activities->startLoops();
    a.ui.runUntilIdle();
    a.clock.advance(1999ms);
    EXPECT_TRUE(a.calls.empty());
    a.clock.advance(1ms);
    EXPECT_EQ(a.calls, (Calls{"retryShortcuts"}));
    a.clock.advance(4s);
    EXPECT_EQ(a.calls, (Calls{"retryShortcuts", "retryShortcuts", "retryShortcuts"}));
}

TEST(PermissionLoop, EndsWithTheActivities)
{
    Activities a;
    a.activities->startLoops();
    a.ui.runUntilIdle();
    a.activities.reset();
    a.clock.advance(10s);
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(a.clock.pendingSleeps(), 1u); // the periodic loop's first sleep, still out
    // Reaches 310 s in total, past the periodic deadline at 300 s; that loop wakes, finds the
    // activities gone and does not sleep again.
    a.clock.advance(300s);
    EXPECT_EQ(a.clock.pendingSleeps(), 0u);
}

// By the 300 s mark the permission loop has added some 150 retries, which would bury the calls of
// the periodic cycle.
std::vector<std::string> periodicOnly(const Calls& calls)
{
    std::vector<std::string> kept;
    for (const auto& call : calls)
        if (call != "retryShortcuts")
            kept.push_back(call);
    return kept;
}

struct CycleCase {
    const char* name;
    bool signedIn;
    bool voiceBusy;
    std::optional<int> refreshAgeSeconds; // at the cycle
    Calls expected;
};

class PeriodicCycle : public ::testing::TestWithParam<CycleCase> { };

TEST_P(PeriodicCycle, RefreshesWhenDueAndAlwaysChecksForAnUpdate)
{
    const auto& c = GetParam();
    Activities a;
    a.signedIn = c.signedIn;
    a.voiceBusy = c.voiceBusy;
    a.activities->startLoops();
    a.ui.runUntilIdle();
    a.clock.advance(299s);
    // This runs at 299 s but the age is meant for the cycle at 300 s, hence the minus one: for 241
    // the refresh is set 240 s back and is 241 s old when the cycle reads it.
    if (c.refreshAgeSeconds)
        a.refreshedSecondsAgo(*c.refreshAgeSeconds - 1);
    EXPECT_TRUE(periodicOnly(a.calls).empty());
    a.clock.advance(1s);
    EXPECT_EQ(periodicOnly(a.calls), c.expected);
}

// A refresh is due above 240 s, so 240 is skipped and 241 runs. Here the refresh precedes the
// update check, the reverse of an activation pass.
INSTANTIATE_TEST_SUITE_P(Activities, PeriodicCycle,
    ::testing::Values(CycleCase{"SignedOut", false, false, std::nullopt, {"update"}},
        CycleCase{"SignedInNeverRefreshed", true, false, std::nullopt, {"refresh", "update"}},
        CycleCase{"RefreshTwoHundredSecondsOld", true, false, 200, {"update"}},
        CycleCase{"RefreshTwoHundredFortySecondsOld", true, false, 240, {"update"}},
        CycleCase{"RefreshTwoHundredFortyOneSecondsOld", true, false, 241, {"refresh", "update"}},
        CycleCase{"RecordingRuns", true, true, std::nullopt, {"update"}}),
    [](const auto& info) { return std::string{info.param.name}; });

// The period counts from the end of a cycle. The first starts at 300 s and its update check ends
// at 310 s, so the next is due at 610 s: nothing new at 609 s, a second check one second later.
// Counting from the start would give 600 s.
TEST(PeriodicCycle, ComesAgainAPeriodAfterTheCycleEnded)
{
    Activities a;
    a.updateTakes = 10s;
    a.activities->startLoops();
    a.ui.runUntilIdle();
    a.clock.advance(300s);
    a.clock.advance(309s);
    EXPECT_EQ(periodicOnly(a.calls), (Calls{"update"}));
    a.clock.advance(1s);
    EXPECT_EQ(periodicOnly(a.calls), (Calls{"update", "update"}));
}

// The model starts the loops at construction and runs a pass on each activation.
TEST(ModelActivities, StartAtConstructionAndFollowActivation)
{
    testing::ModelHarness h;
    const auto model = h.make();
    h.runUntilIdle();
    // The nearest deadline belongs to the 2 s retry loop, which shows that the loops run without
    // any activation.
    EXPECT_EQ(h.clock.nextDeadline(), std::optional<Duration>{2s});
    // A callback slot, so true means that the model has installed its handler.
    EXPECT_TRUE(h.activation->becameActive);
}

// The loops reach the model's own operations: the 2-second retry registers a shortcut the
// start could not, and an activation while signed out asks the login service again.
TEST(ModelActivities, RetryTheShortcutsAndCheckTheLoginService)
{
    testing::ModelHarness h;
    // Must be set before `make`, because the model already tries to register the shortcut while it
    // starts.
    h.hotKeys->failNextRegistration(ShortcutError::Kind::unavailable);
    const auto model = h.make();
    h.runUntilIdle();
    ASSERT_FALSE(model->shortcuts().voiceEnabled().get());
    h.clock.advance(2s);
    h.runUntilIdle();
    EXPECT_TRUE(model->shortcuts().voiceEnabled().get());

    // Looks among the requests still waiting for an answer; nothing here answers them, so one that
    // was sent stays visible.
    const auto serviceInfoAsked = [&h] {
        for (std::size_t index = 0; index < h.transport->waiting(); ++index)
            if (h.transport->waitingRequest(index).url.path() == "/v1/service-info")
                return true;
        return false;
    };
    // Without this check a request sent at startup or by a loop could pass for the one the
    // activation causes.
    ASSERT_FALSE(serviceInfoAsked());
    h.activation->becameActive();
    h.runUntilIdle();
    EXPECT_TRUE(serviceInfoAsked());
}

} // namespace
} // namespace velmora

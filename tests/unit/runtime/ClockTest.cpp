/*
 * Checks that sleeps on a FakeClock end in deadline order as the test advances time, and that the
 * real clocks give plausible readings. The callback given to the fake clock turns the executor, so
 * a woken coroutine runs, and may sleep again, before the same advance moves further on.
 */
#include "runtime/Clock.h"
#include "support/FakeClock.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, TimersFireOnAdvanceInDeadlineOrder)
{
    ManualExecutor ui;
    FakeClock clock{1'000, [&] { ui.runUntilIdle(); }};
    std::vector<std::string> events;
    auto sleeper = [&](Duration delay, std::string name) -> Awaitable<void> {
        co_await clock.sleep(delay);
        events.push_back(name + "@" + std::to_string(clock.nowMilliseconds()));
    };
    auto late = Task<>::spawn(ui, sleeper(3s, "late"));
    auto early = Task<>::spawn(ui, sleeper(1s, "early"));
    ui.runUntilIdle();

    // From 1'000 this reaches 1'999, one millisecond short of the early deadline; the next advance
    // ends at 11'999 and passes both 2'000 and 4'000.
    clock.advance(999ms);
    EXPECT_TRUE(events.empty());
    clock.advance(10s);
    EXPECT_EQ(events, (std::vector<std::string>{"early@2000", "late@4000"}));
    EXPECT_EQ(clock.nowMilliseconds(), 11'999);
}

TEST(FakeClockTest, ALoopOfSleepsSeesEachStepOfALongAdvance)
{
    ManualExecutor ui;
    FakeClock clock{0, [&] { ui.runUntilIdle(); }};
    int ticks = 0;
    auto loop = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        for (;;) {
            co_await clock.sleep(2s);
            ++ticks;
        }
    });
    ui.runUntilIdle();
    // The loop wakes at 2, 4, 6 and 8 seconds, and its next deadline, 10, lies beyond the advance.
    clock.advance(9s);
    EXPECT_EQ(ticks, 4);
    loop.cancel();
    ui.runUntilIdle();
    EXPECT_TRUE(loop.isDone());
}

TEST(SystemClocksTest, BootClockMovesForwardAndWallClockIsInMilliseconds)
{
    ManualExecutor ui;
    BootClock boot{ui.executor()};
    const auto first = boot.now();
    EXPECT_GE(boot.now(), first);
    const auto wall = SystemWallClock{}.nowMilliseconds();
    EXPECT_GT(wall, 1'600'000'000'000); // after 2020, in milliseconds
}

} // namespace
} // namespace velmora

/*
 * Exercises the life of a Task: spawning on an executor, joining from another task, cancelling,
 * and dropping the handle. Coroutines advance only when the ManualExecutor is turned, so a test
 * can act before the first step, during a sleep or after the end. A FakeClock supplies sleeps that
 * stay pending until advanced or cancelled, while the last tests use real background threads and
 * so run the executor until the task is done.
 */
#include "runtime/Task.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "support/FakeClock.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(TaskTest, JoinReturnsTheValueOrRethrows)
{
    ManualExecutor ui;
    // The lambda is called on the spot and its object dies with the statement, which works because
    // it captures nothing. Coroutines with captures go through spawnCallable, since they read them
    // from the lambda object after suspending.
    auto answer = Task<int>::spawn(ui, []() -> Awaitable<int> { co_return 42; }());
    auto failing = Task<int>::spawn(ui, []() -> Awaitable<int> {
        throw std::runtime_error{"broken"};
        // Never reached, but the co_return makes this lambda a coroutine. Without it the exception
        // would be thrown while spawn's argument is evaluated, not from the task.
        co_return 0;
    }());

    std::vector<std::string> seen;
    auto joiner = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        seen.push_back(std::to_string(co_await answer.join()));
        try {
            co_await failing.join();
        } catch (const std::runtime_error& error) {
            seen.emplace_back(error.what());
        }
    });
    ui.runUntilIdle();

    EXPECT_TRUE(joiner.isDone());
    EXPECT_EQ(seen, (std::vector<std::string>{"42", "broken"}));
    EXPECT_EQ(answer.resultForTesting(), 42);
}

TEST(TaskTest, CancelEndsAPendingSleepAtOnceWithCancelled)
{
    ManualExecutor ui;
    FakeClock clock;
    bool sawCancelled = false;
    bool finishedSleeping = false;
    auto task = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        try {
            co_await clock.sleep(10s);
            finishedSleeping = true;
        } catch (const Cancelled&) {
            sawCancelled = true;
            // Without the rethrow the task would end normally and resultForTesting() would not
            // throw.
            throw;
        }
    });
    ui.runUntilIdle();
    // Makes sure the sleep is registered, so the cancellation meets a pending wait; the later
    // count of 0 shows it was taken back out of the clock.
    ASSERT_EQ(clock.pendingSleeps(), 1u);

    task.cancel();
    ui.runUntilIdle();

    EXPECT_TRUE(sawCancelled);
    EXPECT_FALSE(finishedSleeping);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
    EXPECT_THROW(task.resultForTesting(), Cancelled);
}

TEST(TaskTest, CancelBeforeTheFirstStepStillEndsWithCancelled)
{
    ManualExecutor ui;
    FakeClock clock;
    auto task = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> { co_await clock.sleep(1s); });
    // The executor has not been turned since the spawn, so the cancellation is already there when
    // the run gets its first turn.
    task.cancel();
    ui.runUntilIdle();
    EXPECT_TRUE(task.isDone());
    EXPECT_THROW(task.resultForTesting(), Cancelled);
}

TEST(TaskTest, DroppingTheHandleDoesNotCancel)
{
    ManualExecutor ui;
    FakeClock clock{0, [&] { ui.runUntilIdle(); }};
    bool finished = false;
    {
        // The handle goes at the closing brace, before the executor is turned, and the coroutine
        // still runs to its end.
        auto dropped = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
            co_await clock.sleep(1s);
            finished = true;
        });
    }
    ui.runUntilIdle();
    clock.advance(1s);
    EXPECT_TRUE(finished);
}

TEST(TaskTest, CancellingAJoinerLeavesTheJoinedTaskRunning)
{
    ManualExecutor ui;
    FakeClock clock{0, [&] { ui.runUntilIdle(); }};
    auto worker = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        co_await clock.sleep(5s);
        co_return 7;
    });
    auto joiner = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> { co_return co_await worker.join(); });
    ui.runUntilIdle();

    // Ends the joiner's own wait only; the worker keeps sleeping until the clock reaches 5 seconds
    // and then returns 7.
    joiner.cancel();
    ui.runUntilIdle();
    EXPECT_THROW(joiner.resultForTesting(), Cancelled);
    EXPECT_FALSE(worker.isDone());

    clock.advance(5s);
    EXPECT_EQ(worker.resultForTesting(), 7);
}

// A run that never ends (its clock and executor go away first) lets its joiners go with
// it: a joiner holds the run's state while the state holds the joiner.
TEST(TaskTest, AJoinerOfARunThatNeverEndsIsFreedWithIt)
{
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    {
        ManualExecutor ui;
        FakeClock clock;
        auto worker = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> { co_await clock.sleep(5s); });
        // Moving held into the lambda leaves the joiner's run as its only owner, so watch expires
        // only when that run is freed. The captured worker handle closes the circle of joiner and
        // joined state.
        auto joiner = Task<>::spawnCallable(
            ui, [worker, held = std::move(held)]() -> Awaitable<void> { co_await worker.join(); });
        ui.runUntilIdle();
        // Both runs are still suspended when the block ends. Locals go in reverse order: the
        // handles first, then the clock, then the executor.
        ASSERT_FALSE(joiner.isDone());
    }
    EXPECT_TRUE(watch.expired()) << "the joiner's frame was never freed";
}

TEST(TaskTest, PostsRunInTheOrderTheyWereMade)
{
    ManualExecutor ui;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        asio::post(ui.executor(), [&order, i] { order.push_back(i); });
    ui.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskTest, AwaitingBackgroundWorkResumesOnTheUiThread)
{
    ManualExecutor ui;
    BackgroundExecutor background{2};
    // The test's own thread turns ui, so it plays the part of the UI thread.
    const auto uiThread = std::this_thread::get_id();
    std::thread::id workThread;
    std::thread::id resumedOn;
    auto task = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        // The work writes workThread on a background thread; the test reads it only after the task
        // is done, when the work has long returned.
        const auto value = co_await runOn(background.executor(), [&] {
            workThread = std::this_thread::get_id();
            return 5;
        });
        resumedOn = std::this_thread::get_id();
        co_return value;
    });
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.resultForTesting(), 5);
    EXPECT_NE(workThread, uiThread);
    EXPECT_EQ(resumedOn, uiThread);
}

TEST(TaskTest, RealBootClockSleepIsCancelledAtOnce)
{
    ManualExecutor ui;
    BackgroundExecutor background{1};
    BootClock clock{background.executor()};
    auto task = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> { co_await clock.sleep(1h); });
    ui.runUntilIdle();
    task.cancel();
    // The clock's executor has its own thread, so the end may need work from there; running until
    // idle once might stop too early.
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.resultForTesting(), Cancelled);
}

} // namespace
} // namespace velmora

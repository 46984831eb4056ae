#include "system/AtSpiThread.h"

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "support/ManualExecutor.h"

// These run with or without an accessibility bus: they check how work reaches the thread
// and how its results come back, not what libatspi answers.
namespace velmora {
namespace {

TEST(AtSpiThreadTest, RunsWorkOnItsOwnThreadAndResumesTheCallerOnItsExecutor)
{
    ManualExecutor ui;
    auto& atspi = AtSpiThread::shared();
    std::thread::id resumedOn;
    auto task = Task<std::thread::id>::spawnCallable(ui, [&]() -> Awaitable<std::thread::id> {
        const auto work = [&] {
            EXPECT_TRUE(atspi.isCurrentThread());
            return std::this_thread::get_id();
        };
        const auto ranOn = co_await atspi.call(work);
        resumedOn = std::this_thread::get_id();
        co_return ranOn;
    });
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_NE(task.resultForTesting(), std::this_thread::get_id());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_FALSE(atspi.isCurrentThread());
}

TEST(AtSpiThreadTest, HandsBackWhatTheWorkThrows)
{
    ManualExecutor ui;
    auto task = Task<int>::spawnCallable(ui, []() -> Awaitable<int> {
        const auto work = []() -> int { throw std::runtime_error{"unreadable"}; };
        co_return co_await AtSpiThread::shared().call(work);
    });
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.resultForTesting(), std::runtime_error);
}

TEST(AtSpiThreadTest, RunsPostedWorkInOrder)
{
    auto& atspi = AtSpiThread::shared();
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        atspi.post([&order, i] { order.push_back(i); });
    atspi.runAndWait([] {});
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AtSpiThreadTest, ACancelledWaitEndsAtOnceWhileTheWorkFinishesOnTheThread)
{
    ManualExecutor ui;
    auto& atspi = AtSpiThread::shared();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> finished;
    auto workFinished = finished.get_future();

    auto task = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        const auto work = [released, &finished] {
            released.wait(); // an application that does not answer
            finished.set_value();
            return 7;
        };
        co_return co_await atspi.call(work);
    });
    ui.runUntilIdle(); // the call now waits on the thread
    task.cancel();
    // The awaiting task ends while the work is still blocked on the thread.
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.resultForTesting(), Cancelled);

    release.set_value();
    workFinished.wait();
    atspi.runAndWait([] {}); // the dropped result is delivered nowhere
    EXPECT_EQ(ui.runUntilIdle(), 0U);
}

} // namespace
} // namespace velmora

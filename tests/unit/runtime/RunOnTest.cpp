/*
 * Checks runOn, which runs work on another executor and brings its value or exception back to the
 * awaiting coroutine. Plain blocking work cannot be interrupted, so a cancelled caller leaves at
 * once and the work finishes alone; a coroutine run elsewhere is cancelled there, and the caller
 * waits for its end. Gates and promises hold the blocking threads at known points, and a second
 * manual executor does the same for coroutines, so the order of events is fixed by the test.
 */
#include "runtime/RunOn.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "runtime/BlockingExecutor.h"
#include "runtime/Task.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

// Waits until everything handed to a one-thread executor (or a strand) before this call
// has finished.
void drain(ManualExecutor& ui, asio::any_io_executor executor)
{
    // The empty work queues behind whatever was handed over earlier, so its completion shows the
    // earlier work is over. On an executor with several threads and no strand it could overtake.
    auto marker = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        const auto work = [] {};
        co_await runOn(executor, work);
    });
    ASSERT_TRUE(ui.runUntil([&] { return marker.isDone(); }));
}

// A record of what ran, written from the blocking threads.
class Journal {
public:
    void add(std::string event)
    {
        const std::lock_guard lock{m_mutex};
        m_events.push_back(std::move(event));
    }
    [[nodiscard]] std::vector<std::string> events() const
    {
        // The copy is taken under the lock, so the caller can compare it while blocking threads go
        // on adding.
        const std::lock_guard lock{m_mutex};
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Blocking work the test lets finish when it chooses.
class Gate {
public:
    // May be called once per gate, since a promise throws when its value is set a second time.
    void open() { m_promise.set_value(); }
    void pass() const { m_future.wait(); }

private:
    std::promise<void> m_promise;
    // Initialised from m_promise, which must therefore stay declared before it.
    std::shared_future<void> m_future = m_promise.get_future().share();
};

TEST(RunOnTest, ACancelledCallerResumesAtOnceWhileTheBlockingWorkGoesOnAndItsResultIsDropped)
{
    ManualExecutor ui;
    BlockingExecutor blocking{1};
    Gate gate;
    std::promise<void> began;
    auto resultAlive = std::make_shared<int>(0);
    Journal journal;
    auto task = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        // The work holds its own reference to resultAlive and returns another, so the count at the
        // end shows whether both the work and its dropped result were freed.
        const auto work = [&, resultAlive] {
            began.set_value();
            gate.pass();
            journal.add("work ended");
            return std::shared_ptr<int>{resultAlive};
        };
        const auto result = co_await runOn(blocking.executor(), work);
        co_return *result;
    });
    ui.runUntilIdle();
    // Blocks until the work is running on the blocking thread. Without this the cancellation could
    // come before the work began, which is the skipped case tested further down.
    began.get_future().wait();

    task.cancel();
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.resultForTesting(), Cancelled);
    // The gate is still closed, so the caller ended without waiting for the work.
    EXPECT_TRUE(journal.events().empty());

    gate.open();
    // With one blocking thread, this returns only after the abandoned work is over, so the journal
    // and the count can be checked.
    drain(ui, blocking.executor());
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"work ended"}));
    EXPECT_EQ(resultAlive.use_count(), 1) << "the dropped result is still held somewhere";
}

TEST(RunOnTest, OnAStrandTheNextOperationStartsOnlyAfterAnAbandonedOneHasFinished)
{
    ManualExecutor ui;
    // Two threads are there so that a free one exists for the second operation; only the strand
    // makes it wait.
    BlockingExecutor blocking{2};
    const auto strand = blocking.makeStrand();
    Gate gate;
    std::promise<void> began;
    Journal journal;
    auto first = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        const auto work = [&] {
            journal.add("first began");
            began.set_value();
            gate.pass();
            journal.add("first ended");
        };
        co_await runOn(strand, work);
    });
    ui.runUntilIdle();
    began.get_future().wait();
    first.cancel();
    ASSERT_TRUE(ui.runUntil([&] { return first.isDone(); }));

    auto second = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        const auto work = [&] { journal.add("second ran"); };
        co_await runOn(strand, work);
    });
    // Hands the second operation to the strand, where the first still occupies its turn at the
    // closed gate.
    ui.runUntilIdle();
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"first began"}));

    gate.open();
    ASSERT_TRUE(ui.runUntil([&] { return second.isDone(); }));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"first began", "first ended", "second ran"}));
}

TEST(RunOnTest, WorkCancelledBeforeItBeganIsSkipped)
{
    ManualExecutor ui;
    BlockingExecutor blocking{1};
    const auto strand = blocking.makeStrand();
    Gate gate;
    Journal journal;
    auto blocker = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        const auto work = [&] { gate.pass(); };
        co_await runOn(strand, work);
    });
    auto queued = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        const auto work = [&] { journal.add("queued ran"); };
        co_await runOn(strand, work);
    });
    // Starts both tasks in spawn order, so the blocker takes the strand first and the other work
    // is left queued behind it.
    ui.runUntilIdle();
    queued.cancel();
    ui.runUntilIdle();
    EXPECT_THROW(queued.resultForTesting(), Cancelled);

    gate.open();
    ASSERT_TRUE(ui.runUntil([&] { return blocker.isDone(); }));
    // The marker goes through the same strand behind the cancelled work, so an empty journal
    // afterwards means that work was skipped and not merely late.
    drain(ui, strand);
    EXPECT_TRUE(journal.events().empty());
}

TEST(RunOnTest, BlockingWorkHandsBackItsValueOrItsException)
{
    ManualExecutor ui;
    BlockingExecutor blocking{1};
    auto value = Task<std::string>::spawnCallable(ui, [&]() -> Awaitable<std::string> {
        const auto work = [] { return std::string{"read"}; };
        co_return co_await runOn(blocking.executor(), work);
    });
    auto failing = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
        const auto work = [] { throw std::runtime_error{"disk"}; };
        co_await runOn(blocking.executor(), work);
    });
    ASSERT_TRUE(ui.runUntil([&] { return value.isDone() && failing.isDone(); }));
    EXPECT_EQ(value.resultForTesting(), "read");
    EXPECT_THROW(failing.resultForTesting(), std::runtime_error);
}

// A coroutine run elsewhere: "there" is a second manual executor, turned by the test.
struct CoroutineRun {
    ManualExecutor ui;
    ManualExecutor there;
    // Empty until the coroutine has begun its wait on the other executor; the test answers that
    // wait through it.
    std::optional<Resumer<int>> inner;
    bool innerSawCancel = false;

    // The coroutines capture this, so the CoroutineRun must outlive the task and must not be
    // moved.
    Task<int> spawn()
    {
        return Task<int>::spawnCallable(ui, [this]() -> Awaitable<int> {
            const auto work = [this]() -> Awaitable<int> {
                try {
                    const auto start = [this](Resumer<int> resumer) { inner = std::move(resumer); };
                    co_return co_await waitFor<int>(start);
                } catch (const Cancelled&) {
                    innerSawCancel = true;
                    // Passes the cancellation on to the caller; swallowing it would let the
                    // coroutine run off its end without an int to return.
                    throw;
                }
            };
            co_return co_await runOn(there.executor(), work);
        });
    }
};

TEST(RunOnTest, ACoroutineRunsThereAndItsValueComesBackHere)
{
    CoroutineRun run;
    auto task = run.spawn();
    run.ui.runUntilIdle();
    run.there.runUntilIdle();
    ASSERT_TRUE(run.inner);
    run.inner->resume(11);
    // Finishes the coroutine on its own executor. The caller still waits, because its resumption
    // needs a turn of ui.
    run.there.runUntilIdle();
    EXPECT_FALSE(task.isDone());
    run.ui.runUntilIdle();
    EXPECT_EQ(task.resultForTesting(), 11);
}

TEST(RunOnTest, CancellingTheCallerCancelsTheCoroutineThereAndWaitsForItsEnd)
{
    CoroutineRun run;
    auto task = run.spawn();
    run.ui.runUntilIdle();
    run.there.runUntilIdle();

    task.cancel();
    // Delivers the cancellation on the caller's side only; the coroutine cannot react until its
    // own executor is turned.
    run.ui.runUntilIdle();
    EXPECT_FALSE(task.isDone()) << "the caller went on while the run there was still under way";

    run.there.runUntilIdle();
    EXPECT_TRUE(run.innerSawCancel);
    run.ui.runUntilIdle();
    EXPECT_THROW(task.resultForTesting(), Cancelled);
}

} // namespace
} // namespace velmora

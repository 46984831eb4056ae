/*
 * Checks waitFor, which suspends a coroutine, hands a Resumer to a start function and continues
 * once that Resumer is answered with a value or an error. The first end wins, whether answer or
 * cancellation, and later answers are refused with false. An accepted answer does not continue the
 * coroutine inside the answering call; it continues when its own executor is next turned. The
 * tests park the Resumer outside the coroutine so they can choose when, and from which thread, to
 * answer.
 */
#include "runtime/Wait.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

// Counts how many of its values are alive, to see a dropped answer really go.
struct Counted {
    // Counts through this->alive because the parameter of the same name has been moved from and is
    // empty by now.
    explicit Counted(int value, std::shared_ptr<int> alive) : value(value), alive(std::move(alive)) { ++*this->alive; }
    Counted(const Counted& other) : value(other.value), alive(other.alive) { ++*alive; }
    // Copies the pointer even on a move, because the moved-from object is destroyed too and its
    // destructor still dereferences alive.
    Counted(Counted&& other) noexcept : value(other.value), alive(other.alive) { ++*alive; }
    // Without assignment, the count changes only when an object is built or destroyed.
    Counted& operator=(const Counted&) = delete;
    ~Counted() { --*alive; }
    int value;
    std::shared_ptr<int> alive;
};

// A coroutine that parks its resumer where the test can answer it.
struct Parked {
    // Empty until the coroutine has run as far as its wait, so the executor must be turned before
    // a test uses it.
    std::optional<Resumer<int>> resumer;
    std::vector<std::string> events;
    bool started = false;

    // The coroutine captures this, so the Parked must outlive the task and stay in place. A second
    // spawn on the same object would overwrite the first resumer.
    Task<int> spawn(ManualExecutor& ui)
    {
        return Task<int>::spawnCallable(ui, [this]() -> Awaitable<int> {
            const auto start = [this](Resumer<int> answer) {
                started = true;
                resumer = std::move(answer);
            };
            co_return co_await waitFor<int>(start);
        });
    }
};

TEST(WaitTest, AnAnswerResumesTheCoroutineLaterOnItsOwnExecutorNeverInline)
{
    ManualExecutor ui;
    Parked parked;
    auto task = parked.spawn(ui);
    ui.runUntilIdle();
    ASSERT_TRUE(parked.resumer);

    EXPECT_TRUE(parked.resumer->resume(5));
    EXPECT_FALSE(task.isDone()) << "resumed inside the answering call";
    ui.runUntilIdle();
    EXPECT_EQ(task.resultForTesting(), 5);
}

TEST(WaitTest, AnAnswerFromAnotherThreadResumesOnTheHomeThread)
{
    ManualExecutor ui;
    std::thread::id resumedOn;
    auto task = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        // The thread owns a copy of the resumer and touches nothing else of the test, so it can be
        // detached. Its answer may come even before start has returned.
        const auto start = [](Resumer<int> resumer) { std::thread{[resumer] { resumer.resume(9); }}.detach(); };
        const auto value = co_await waitFor<int>(start);
        resumedOn = std::this_thread::get_id();
        co_return value;
    });
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.resultForTesting(), 9);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

// Every way a wait can end, and what a second answer after it does.
TEST(WaitTest, TheFirstEndWinsAndLaterAnswersAreRefused)
{
    enum class End { resume, fail, cancel };
    struct Case {
        const char* name;
        End first;
        End second;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"value then failure", End::resume, End::fail, "1"},
        {"failure then value", End::fail, End::resume, "failed"},
        {"cancel then value", End::cancel, End::resume, "cancelled"},
        {"value then cancel", End::resume, End::cancel, "1"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ManualExecutor ui;
        Parked parked;
        auto task = parked.spawn(ui);
        ui.runUntilIdle();
        // Returns whether the end was accepted. Cancelling has no such answer and reports true
        // whatever happened.
        const auto end = [&](End how) {
            switch (how) {
            case End::resume:
                return parked.resumer->resume(1);
            case End::fail:
                return parked.resumer->fail(std::make_exception_ptr(std::runtime_error{"failed"}));
            case End::cancel:
                // A task's cancellation reaches its wait through the executor.
                task.cancel();
                ui.runUntilIdle();
                return true;
            }
            return false;
        };
        EXPECT_TRUE(end(testCase.first));
        // Only an answer can be seen to be refused; for a late cancellation the outcome below is
        // the proof, as it must still be "1".
        if (testCase.second != End::cancel)
            EXPECT_FALSE(end(testCase.second));
        else
            end(testCase.second);
        ui.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        std::string outcome;
        try {
            outcome = std::to_string(task.resultForTesting());
        } catch (const Cancelled&) {
            // The kind of exception tells a cancelled task from one whose wait was failed with the
            // runtime_error.
            outcome = "cancelled";
        } catch (const std::runtime_error& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, testCase.outcome);
        EXPECT_FALSE(parked.resumer->isPending());
    }
}

TEST(WaitTest, CancellationEndsTheWaitAtOnceRunsTheHookAndDropsALaterValue)
{
    ManualExecutor ui;
    auto alive = std::make_shared<int>(0);
    std::optional<Resumer<Counted>> resumer;
    int hookRuns = 0;
    auto task = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        const auto start = [&](Resumer<Counted> answer) {
            // The hook is registered before the resumer is moved away to the test.
            answer.onCancel([&] { ++hookRuns; });
            resumer = std::move(answer);
        };
        const auto counted = co_await waitFor<Counted>(start);
        co_return counted.value;
    });
    ui.runUntilIdle();

    task.cancel();
    ui.runUntilIdle();
    EXPECT_THROW(task.resultForTesting(), Cancelled);
    EXPECT_EQ(hookRuns, 1);

    // The temporary raises the count while it exists. A refused value must be destroyed with its
    // copies, bringing the count back to 0.
    EXPECT_FALSE(resumer->resume(Counted{3, alive}));
    ui.runUntilIdle();
    EXPECT_EQ(*alive, 0) << "the late value was kept somewhere";
}

TEST(WaitTest, AWaitAfterTheTaskWasCancelledNeverStarts)
{
    ManualExecutor ui;
    Parked first;
    bool secondStarted = false;
    auto task = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        try {
            const auto start = [&](Resumer<int> answer) { first.resumer = std::move(answer); };
            co_await waitFor<int>(start);
        } catch (const Cancelled&) {
            // Carries on regardless, as cleanup code might.
        }
        // The task stays cancelled although its first wait's exception was caught, so this start
        // function is not called and the second wait throws at once. Otherwise its answer of 1
        // would become the result.
        const auto second = [&](Resumer<int> answer) {
            secondStarted = true;
            answer.resume(1);
        };
        co_return co_await waitFor<int>(second);
    });
    ui.runUntilIdle();
    task.cancel();
    ui.runUntilIdle();
    EXPECT_FALSE(secondStarted);
    EXPECT_THROW(task.resultForTesting(), Cancelled);
}

TEST(WaitTest, AStartThatThrowsEndsTheWaitWithItsError)
{
    ManualExecutor ui;
    auto throwing = Task<int>::spawnCallable(ui, []() -> Awaitable<int> {
        // The exception leaves start before anyone has answered, and comes out of the co_await as
        // if the wait had been failed with it.
        const auto start = [](Resumer<int>) { throw std::runtime_error{"could not start"}; };
        co_return co_await waitFor<int>(start);
    });
    ui.runUntilIdle();
    ASSERT_TRUE(throwing.isDone());
    EXPECT_THROW(throwing.resultForTesting(), std::runtime_error);
}

TEST(WaitTest, AwaitAnswerRunsTheHookAndWaitsForTheAnswer)
{
    ManualExecutor ui;
    std::optional<Resumer<int>> resumer;
    int hookRuns = 0;
    auto task = Task<int>::spawnCallable(ui, [&]() -> Awaitable<int> {
        const auto start = [&](Resumer<int> answer) {
            // In this mode a cancellation runs the hook but leaves the wait open, so the coroutine
            // stays suspended until the other side answers.
            answer.onCancel([&] { ++hookRuns; }, OnCancel::awaitAnswer);
            resumer = std::move(answer);
        };
        co_return co_await waitFor<int>(start);
    });
    ui.runUntilIdle();

    task.cancel();
    ui.runUntilIdle();
    EXPECT_EQ(hookRuns, 1);
    EXPECT_FALSE(task.isDone());

    // The answer is accepted even after the cancellation, unlike in the default mode, and its
    // exception becomes the task's result.
    EXPECT_TRUE(resumer->fail(std::make_exception_ptr(Cancelled{})));
    ui.runUntilIdle();
    EXPECT_THROW(task.resultForTesting(), Cancelled);
}

} // namespace
} // namespace velmora

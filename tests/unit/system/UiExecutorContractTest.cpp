// What every UI executor promises, checked the same way on the manual executor of the
// tests (with the fake clock) and on the GLib executor of the application (with the boot
// clock and real time).

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "support/FakeClock.h"
#include "support/ManualExecutor.h"
#include "system/GlibExecutor.h"
#include "system/GlibPtr.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Turns the manual executor, and moves the fake clock to the next deadline whenever
// nothing else is left to run.
class ManualUi {
public:
    asio::any_io_executor executor() { return m_ui.executor(); }
    MonotonicClock& clock() { return m_clock; }

    bool runUntil(const std::function<bool()>& done)
    {
        for (;;) {
            m_ui.runUntilIdle();
            if (done())
                return true;
            const auto next = m_clock.nextDeadline();
            if (!next)
                return false;
            m_clock.advance(*next - m_clock.now());
        }
    }

private:
    ManualExecutor m_ui;
    FakeClock m_clock;
};

// Iterates a private main context, as the application's main loop would, until `done`
// holds. A periodic source only bounds each iteration so a broken test ends; the limit is
// a guard, never what is measured.
class GlibUi {
public:
    GlibUi()
    {
        g_source_set_callback(
            m_tick.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    }
    ~GlibUi() = default;

    asio::any_io_executor executor() { return m_context.executor(); }
    MonotonicClock& clock() { return m_clock; }

    bool runUntil(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            g_main_context_iteration(m_main.get(), TRUE);
        }
        return true;
    }

    GMainContext* mainContext() { return m_main.get(); }

private:
    GMainContextPtr m_main{g_main_context_new()};
    AttachedSource m_tick{attachTick(m_main.get())};
    BackgroundExecutor m_background{1};
    GlibExecutorContext m_context{m_main.get()};
    BootClock m_clock{m_background.executor()};

    static GSource* attachTick(GMainContext* main)
    {
        GSource* tick = g_timeout_source_new(50);
        g_source_attach(tick, main);
        return tick;
    }
};

template <typename Ui> class UiExecutorContractTest : public testing::Test {
protected:
    Ui ui;
};

using UiExecutors = testing::Types<ManualUi, GlibUi>;
TYPED_TEST_SUITE(UiExecutorContractTest, UiExecutors);

TYPED_TEST(UiExecutorContractTest, PostsRunInOrderAndAPostMadeDuringADrainRunsAfterTheEarlierOnes)
{
    std::vector<std::string> order;
    const auto executor = this->ui.executor();
    asio::post(executor, [&] {
        order.emplace_back("a");
        asio::post(executor, [&] { order.emplace_back("c (posted by a)"); });
    });
    asio::post(executor, [&] { order.emplace_back("b"); });
    ASSERT_TRUE(this->ui.runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c (posted by a)"}));
}

TYPED_TEST(UiExecutorContractTest, PostsFromAnotherThreadRunOnTheUiThreadInTheirOrder)
{
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    const auto executor = this->ui.executor();
    std::thread other{[&] {
        for (int i = 0; i < 3; ++i)
            asio::post(executor, [&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    }};
    other.join();
    ASSERT_TRUE(this->ui.runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (const auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TYPED_TEST(UiExecutorContractTest, ASleepEndsOnItsOwnNoEarlierThanItsDeadline)
{
    auto& clock = this->ui.clock();
    const auto started = clock.now();
    Duration woke{};
    std::thread::id resumedOn;
    auto task = Task<>::spawnCallable(this->ui.executor(), [&]() -> Awaitable<void> {
        co_await clock.sleep(30ms);
        woke = clock.now();
        resumedOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(this->ui.runUntil([&] { return task.isDone(); }));
    task.resultForTesting();
    EXPECT_GE(woke - started, 30ms);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TYPED_TEST(UiExecutorContractTest, CancellingASleepEndsItAtOnceAndLeavesOthersRunning)
{
    auto& clock = this->ui.clock();
    auto cancelled = Task<>::spawnCallable(this->ui.executor(), [&]() -> Awaitable<void> { co_await clock.sleep(1h); });
    auto other = Task<>::spawnCallable(this->ui.executor(), [&]() -> Awaitable<void> { co_await clock.sleep(10ms); });
    asio::post(this->ui.executor(), [&] { cancelled.cancel(); });
    ASSERT_TRUE(this->ui.runUntil([&] { return cancelled.isDone() && other.isDone(); }));
    EXPECT_THROW(cancelled.resultForTesting(), Cancelled);
    EXPECT_NO_THROW(other.resultForTesting());
}

TYPED_TEST(UiExecutorContractTest, AJoinedTaskHandsItsValueToItsJoiner)
{
    auto& clock = this->ui.clock();
    auto worker = Task<int>::spawnCallable(this->ui.executor(), [&]() -> Awaitable<int> {
        co_await clock.sleep(5ms);
        co_return 3;
    });
    auto joiner = Task<int>::spawnCallable(
        this->ui.executor(), [&]() -> Awaitable<int> { co_return co_await worker.join() + 1; });
    ASSERT_TRUE(this->ui.runUntil([&] { return joiner.isDone(); }));
    EXPECT_EQ(joiner.resultForTesting(), 4);
}

// An Asio timer made with the UI executor used to wait for an unrelated post: its
// io_context was the queue, which nobody runs as a reactor.
TEST(GlibExecutorIoTest, AnAsioTimerMadeWithTheUiExecutorFiresOnItsOwn)
{
    GlibUi ui;
    asio::steady_timer timer{ui.executor(), 20ms};
    bool fired = false;
    std::thread::id firedOn;
    timer.async_wait([&](const boost::system::error_code& error) {
        fired = !error;
        firedOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(ui.runUntil([&] { return fired; }));
    EXPECT_EQ(firedOn, std::this_thread::get_id());
}

} // namespace
} // namespace velmora

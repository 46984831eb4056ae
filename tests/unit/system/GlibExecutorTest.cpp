/*
 * Checks that work posted through asio runs on the thread that turns a GLib main context, in the
 * order it was posted, and lets the loop sleep afterwards. Each test makes its own context and
 * turns it by hand.
 */
#include "system/GlibExecutor.h"

#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "runtime/Task.h"

namespace velmora {
namespace {

TEST(GlibExecutorTest, RunsPostsFromAnyThreadInOrderOnTheMainContextThread)
{
    GMainContext* main = g_main_context_new();
    {
        // Lives in an inner block so that it is destroyed before the main context is released.
        GlibExecutorContext context{main};
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        for (int i = 0; i < 3; ++i)
            asio::post(context.executor(), [&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        std::thread other{[&] { asio::post(context.executor(), [&] { order.push_back(3); }); }};
        // Joined before the loop first turns, so the 3 is surely queued after 0, 1 and 2.
        other.join();

        auto task = Task<int>::spawn(context.executor(), []() -> Awaitable<int> { co_return 11; }());
        // TRUE lets a turn block until something is ready. The limit of 100 stops a loop that
        // keeps waking without finishing the work.
        for (int turns = 0; turns < 100 && (order.size() < 4 || !task.isDone()); ++turns)
            g_main_context_iteration(main, TRUE);

        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
        for (const auto id : threads)
            EXPECT_EQ(id, std::this_thread::get_id());
        EXPECT_EQ(task.resultForTesting(), 11);
    }
    g_main_context_unref(main);
}

// Every turn of the loop that runs posted work must leave it asleep: no descriptor made
// ready by the turn itself, or the loop turns again at once, for nothing, after each post.
TEST(GlibExecutorTest, RunningPostedWorkLeavesTheLoopAsleep)
{
    // Static because GLib takes a plain function pointer, and a lambda with captures does not
    // convert to one.
    static int readyPolls = 0;
    GMainContext* main = g_main_context_new();
    g_main_context_set_poll_func(main, [](GPollFD* fds, guint count, gint timeout) -> gint {
        const gint ready = g_poll(fds, count, timeout);
        if (ready > 0)
            ++readyPolls;
        return ready;
    });
    {
        GlibExecutorContext context{main};
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            bool ran = false;
            std::thread other{[&] {
                for (int i = 0; i < 5; ++i)
                    asio::post(context.executor(), [&] { ran = true; });
            }};
            other.join();
            for (int turns = 0; turns < 100 && !ran; ++turns)
                g_main_context_iteration(main, TRUE);
            ASSERT_TRUE(ran);
            // The turns that waited for the work were right to find a ready descriptor. Counting
            // starts afresh so that only the extra turn below matters; it does not block, and with
            // nothing ready its poll returns 0.
            readyPolls = 0;
            g_main_context_iteration(main, FALSE);
            EXPECT_EQ(readyPolls, 0) << "the turn that ran the work woke the loop again";
        }
    }
    g_main_context_unref(main);
}

} // namespace
} // namespace velmora

/*
 * Feeds a ChunkStream with tagged chunks and pulls them out again through a coroutine that loops
 * on next() until the stream ends, fails or is cancelled. The consumer is a Task on a
 * ManualExecutor, so it moves only while the test turns that executor, and what it saw is left in
 * a Drain for the checks. Chunks may be pushed before a reader exists, while one waits, or from
 * another thread.
 */
#include "runtime/ChunkStream.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

AudioChunk chunk(std::uint8_t tag)
{
    return AudioChunk{tag};
}

// Once the loop is over, exactly one of endedNormally and error is set; while both are unset the
// consumer is still waiting.
struct Drain {
    std::vector<int> values;
    bool endedNormally = false;
    std::exception_ptr error;
};

// The stream is held by value, so the coroutine keeps it alive across waits, but the Drain is only
// referenced and must outlive the run. A failure or cancellation is stored here instead of leaving
// the coroutine.
Awaitable<void> drain(std::shared_ptr<ChunkStream> stream, Drain& into)
{
    try {
        while (auto next = co_await stream->next())
            into.values.push_back(next->front());
        into.endedNormally = true;
    } catch (...) {
        into.error = std::current_exception();
    }
}

TEST(ChunkStreamTest, DeliversInOrderThenEnds)
{
    ManualExecutor ui;
    auto stream = std::make_shared<ChunkStream>();
    Drain result;
    auto task = Task<>::spawn(ui, drain(stream, result));
    // Takes the consumer to its first wait on an empty stream, so the next push meets a waiting
    // reader.
    ui.runUntilIdle();
    stream->push(chunk(1));
    stream->push(chunk(2));
    ui.runUntilIdle();
    stream->push(chunk(3));
    stream->finish();
    EXPECT_FALSE(stream->push(chunk(4))); // nothing after the end
    ui.runUntilIdle();
    EXPECT_EQ(result.values, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(result.endedNormally);
}

TEST(ChunkStreamTest, OverflowKeepsTheOldestAndEndsWithTheOverflowErrorAfterThem)
{
    ManualExecutor ui;
    struct Backpressure final : std::runtime_error {
        Backpressure() : std::runtime_error{"backpressure"} { }
    };
    auto stream = std::make_shared<ChunkStream>(3, std::make_exception_ptr(Backpressure{}));
    EXPECT_TRUE(stream->push(chunk(1)));
    EXPECT_TRUE(stream->push(chunk(2)));
    EXPECT_TRUE(stream->push(chunk(3)));
    // With a capacity of 3 the fourth push is refused and also ends the stream, which is why the
    // fifth is refused too.
    EXPECT_FALSE(stream->push(chunk(4)));
    EXPECT_FALSE(stream->push(chunk(5)));
    EXPECT_TRUE(stream->isEnded());

    Drain result;
    auto task = Task<>::spawn(ui, drain(stream, result));
    ui.runUntilIdle();
    EXPECT_EQ(result.values, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(result.error);
    EXPECT_THROW(std::rethrow_exception(result.error), Backpressure);
}

TEST(ChunkStreamTest, DefaultCapacityIs512)
{
    auto stream = std::make_shared<ChunkStream>();
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(stream->push(chunk(0)));
    EXPECT_FALSE(stream->push(chunk(0)));
    EXPECT_EQ(stream->bufferedCount(), 512u);
}

TEST(ChunkStreamTest, CancelEndsAWaitAtOnceAndKeepsLaterValues)
{
    ManualExecutor ui;
    auto stream = std::make_shared<ChunkStream>();
    Drain first;
    auto task = Task<>::spawn(ui, drain(stream, first));
    ui.runUntilIdle();
    task.cancel();
    ui.runUntilIdle();
    ASSERT_TRUE(first.error);
    EXPECT_TRUE(isCancellation(first.error));

    // Cancelling ended one reader's wait, not the stream, so this chunk is still accepted and goes
    // to the second reader.
    stream->push(chunk(9));
    stream->finish();
    Drain second;
    auto again = Task<>::spawn(ui, drain(stream, second));
    ui.runUntilIdle();
    EXPECT_EQ(second.values, (std::vector<int>{9}));
    EXPECT_TRUE(second.endedNormally);
}

TEST(ChunkStreamTest, ProducerOnAnotherThreadReachesTheConsumer)
{
    ManualExecutor ui;
    auto stream = std::make_shared<ChunkStream>();
    Drain result;
    auto task = Task<>::spawn(ui, drain(stream, result));
    std::thread producer{[stream] {
        // A hundred chunks stay below the default capacity of 512, so none is refused however late
        // the consumer gets its turn.
        for (int i = 0; i < 100; ++i)
            stream->push(chunk(static_cast<std::uint8_t>(i)));
        stream->finish();
    }};
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    producer.join();
    ASSERT_EQ(result.values.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(result.values[static_cast<std::size_t>(i)], i);
}

} // namespace
} // namespace velmora

/*
 * Checks that waiting for a single picture from a frame stream ends once, whether by a complete
 * frame, a failed start, a time-out or a cancellation. Each test starts a capture on a manually
 * run executor, plays stream events or moves a fake clock, and then reads the task's result.
 * Events that arrive after the end must not alter it.
 */
#include "reading/SingleFrameCapture.h"

#include <gtest/gtest.h>

#include "reading/MouseWord.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/FakeClock.h"
#include "support/FakeFrameStream.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

class SingleFrameCaptureTest : public ::testing::Test {
protected:
    ManualExecutor ui;
    // Runs the executor's waiting work as time moves, so tests need no runUntilIdle after advance.
    // It uses ui, which therefore has to be declared first.
    FakeClock clock{0, [this] { ui.runUntilIdle(); }};
    FakeFrameStream stream;

    Task<Image> capture()
    {
        // A lambda's captures live in the lambda object, not in the coroutine's frame, so the
        // callable itself is passed on. Calling it here and passing its awaitable would leave this
        // dangling.
        auto task = Task<Image>::spawnCallable(
            ui, [this]() -> Awaitable<Image> { co_return co_await SingleFrameCapture::image(stream, clock); });
        ui.runUntilIdle();
        return task;
    }

    // The width serves as the frame's identity, so a test can tell which one won.
    static StreamFrame frame(FrameStatus status, int width)
    {
        return StreamFrame{status, true, Image::filled(width, 1, 0, 0, 0)};
    }

    static MouseWordError::Kind errorOf(const Task<Image>& task)
    {
        try {
            (void)task.resultForTesting();
        } catch (const MouseWordError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no MouseWordError";
        // No test here expects this kind, so the caller's comparison fails too.
        return MouseWordError::Kind::permission;
    }
};

TEST_F(SingleFrameCaptureTest, TheFirstCompleteFrameWinsAndTheStreamStops)
{
    auto task = capture();
    ASSERT_EQ(stream.starts, 1);
    stream.started();
    stream.deliver(frame(FrameStatus::idle, 1));
    stream.deliver(frame(FrameStatus::blank, 2));
    stream.deliver(StreamFrame{FrameStatus::complete, false, std::nullopt}); // no pixels: skipped
    stream.deliver(frame(FrameStatus::complete, 3));
    stream.deliver(frame(FrameStatus::complete, 4)); // a second one changes nothing
    ui.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.resultForTesting().width, 3);
    EXPECT_EQ(stream.stops, 1);
    // The time-out was withdrawn with the result.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(SingleFrameCaptureTest, NoCompleteFrameEndsUnavailableAfterTwoSecondsAndLateArrivalsChangeNothing)
{
    auto task = capture();
    stream.started();
    stream.deliver(frame(FrameStatus::idle, 1));
    clock.advance(1999ms);
    EXPECT_FALSE(task.isDone());
    clock.advance(1ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(errorOf(task), MouseWordError::Kind::unavailable);
    EXPECT_EQ(stream.stops, 1);

    // Both a late frame and a late start failure must leave the time-out's result standing.
    stream.deliver(frame(FrameStatus::complete, 3));
    stream.started(std::make_exception_ptr(std::runtime_error{"late start failure"}));
    ui.runUntilIdle();
    EXPECT_EQ(errorOf(task), MouseWordError::Kind::unavailable);
}

TEST_F(SingleFrameCaptureTest, AFailedStartEndsTheCaptureWithItsError)
{
    auto task = capture();
    stream.started(std::make_exception_ptr(std::runtime_error{"window gone"}));
    ui.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW((void)task.resultForTesting(), std::runtime_error);
    EXPECT_EQ(stream.stops, 1);
}

TEST_F(SingleFrameCaptureTest, AFrameWithoutAConvertiblePictureIsUnavailable)
{
    auto task = capture();
    // Unlike the skipped frame flagged false, this one claims to have pixels but yields no image,
    // which ends the wait. The start has not been reported yet.
    stream.deliver(StreamFrame{FrameStatus::complete, true, std::nullopt});
    ui.runUntilIdle();
    EXPECT_EQ(errorOf(task), MouseWordError::Kind::unavailable);
}

TEST_F(SingleFrameCaptureTest, CancellingTheWaitEndsItAtOnceAndStopsTheStream)
{
    auto task = capture();
    task.cancel();
    ui.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW((void)task.resultForTesting(), Cancelled);
    EXPECT_EQ(stream.stops, 1);
    stream.deliver(frame(FrameStatus::complete, 3)); // after the end: dropped
    ui.runUntilIdle();
}

} // namespace
} // namespace velmora

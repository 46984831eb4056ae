#include "reading/SingleFrameCapture.h"

#include <memory>

#include "reading/MouseWord.h"
#include "runtime/Task.h"
#include "runtime/Wait.h"

namespace velmora {

namespace {

std::exception_ptr unavailable()
{
    return std::make_exception_ptr(MouseWordError{MouseWordError::Kind::unavailable});
}

Awaitable<void> expire(Resumer<Image> resumer, MonotonicClock* clock)
{
    co_await clock->sleep(SingleFrameCapture::timeout);
    resumer.fail(unavailable());
}

} // namespace

Awaitable<Image> SingleFrameCapture::image(FrameStream& stream, MonotonicClock& clock)
{
    const auto home = co_await asio::this_coro::executor;
    Task<> timer;
    auto* streamPointer = &stream;
    auto* clockPointer = &clock;
    // The first of frame, failed start and time-out answers the wait; later answers are
    // dropped by it, on whichever thread they arrive.
    const auto start = [streamPointer, clockPointer, home, &timer](Resumer<Image> resumer) {
        streamPointer->start(
            [resumer](StreamFrame frame) {
                if (frame.status != FrameStatus::complete || !frame.hasPixels)
                    return; // idle, blank and the like: wait for a complete one
                if (!frame.image)
                    resumer.fail(unavailable());
                else
                    resumer.resume(std::move(*frame.image));
            },
            [resumer](std::exception_ptr error) {
                if (error)
                    resumer.fail(std::move(error));
            });
        timer = Task<>::spawn(home, expire(resumer, clockPointer));
    };
    std::exception_ptr failure;
    std::optional<Image> result;
    try {
        result = co_await waitFor<Image>(start);
    } catch (...) {
        failure = std::current_exception();
    }
    timer.cancel();
    stream.stop();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

} // namespace velmora

#include "reading/SingleFrameCapture.h"

#include <memory>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "reading/MouseWord.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"
#include "runtime/Task.h"

namespace velmora {

namespace {

using Handler = asio::any_completion_handler<void(std::exception_ptr, std::optional<Image>)>;

// The waiting caller's one-shot completion. Whoever takes it under the lock resumes it,
// outside the lock and never inline, so it is resumed exactly once.
struct OneShot {
    std::mutex lock;
    std::optional<Handler> handler;
    asio::any_io_executor home;

    void finish(std::exception_ptr error, std::optional<Image> image)
    {
        std::optional<Handler> taken;
        {
            const std::lock_guard guard{lock};
            taken.swap(handler);
        }
        if (taken)
            detail::postCompletion(std::move(*taken), home, std::move(error), std::move(image));
    }
};

std::exception_ptr unavailable()
{
    return std::make_exception_ptr(MouseWordError{MouseWordError::Kind::unavailable});
}

Awaitable<void> expire(std::shared_ptr<OneShot> shot, MonotonicClock* clock)
{
    co_await clock->sleep(SingleFrameCapture::timeout);
    shot->finish(unavailable(), std::nullopt);
}

} // namespace

Awaitable<Image> SingleFrameCapture::image(FrameStream& stream, MonotonicClock& clock)
{
    auto shot = std::make_shared<OneShot>();
    shot->home = co_await asio::this_coro::executor;
    Task<> timer;
    auto* streamPointer = &stream;
    auto* clockPointer = &clock;
    const auto initiation = [shot, streamPointer, clockPointer, &timer](Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr{shot}](asio::cancellation_type) {
                if (const auto owner = weak.lock())
                    owner->finish(std::make_exception_ptr(Cancelled{}), std::nullopt);
            });
        }
        {
            const std::lock_guard guard{shot->lock};
            shot->handler.emplace(std::move(handler));
        }
        streamPointer->start(
            [shot](StreamFrame frame) {
                if (frame.status != FrameStatus::complete || !frame.hasPixels)
                    return; // idle, blank and the like: wait for a complete one
                if (!frame.image)
                    shot->finish(unavailable(), std::nullopt);
                else
                    shot->finish(nullptr, std::move(frame.image));
            },
            [shot](std::exception_ptr error) {
                if (error)
                    shot->finish(std::move(error), std::nullopt);
            });
        timer = Task<>::spawn(shot->home, expire(shot, clockPointer));
    };
    auto token = detail::awaitableToken();
    std::exception_ptr failure;
    std::optional<Image> result;
    try {
        // A non-null exception of the completion is thrown here by the awaitable.
        result = co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
            void(std::exception_ptr, std::optional<Image>)>(initiation, token);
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

#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"
#include "runtime/Wait.h"

// "Run there, resume here": the one way a coroutine hands work to another executor (the
// blocking executor, a strand of the background executor) and continues on its own.
namespace velmora {

namespace detail {

template <typename> inline constexpr bool isAwaitable = false;
template <typename T, typename Executor> inline constexpr bool isAwaitable<asio::awaitable<T, Executor>> = true;

template <typename Work>
concept CoroutineWork = isAwaitable<std::invoke_result_t<Work&>>;

template <typename Work> using CoroutineResult = typename std::invoke_result_t<Work&>::value_type;

// Owns the work for as long as its run lasts, and turns void into Unit for the completion.
template <typename Work> Awaitable<Stored<CoroutineResult<Work>>> callAndStore(Work work)
{
    if constexpr (std::is_void_v<CoroutineResult<Work>>) {
        co_await work();
        co_return Unit{};
    } else {
        co_return co_await work();
    }
}

} // namespace detail

// Runs the blocking callable `work` on `executor` and resumes the caller on its own
// executor with the value or the exception.
//
// Cancelling the caller ends the wait at once with Cancelled; so does a cancellation that
// reached the caller after the work had finished but before it resumed. Work that has begun runs to
// its end on `executor` and its result is dropped there; work that had not begun yet is
// skipped. On a strand, the next operation starts only after such abandoned work has
// really finished, so serialised objects never interleave.
template <typename Work>
requires(!detail::CoroutineWork<Work>) Awaitable<std::invoke_result_t<Work&>> runOn(
    asio::any_io_executor executor, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    auto start = [executor = std::move(executor), work = std::move(work)](Resumer<Result> resumer) mutable {
        asio::post(executor, [resumer, work = std::move(work)]() mutable {
            if (resumer.isPending())
                answerWith(resumer, work);
        });
    };
    if constexpr (std::is_void_v<Result>) {
        co_await waitFor<void>(std::move(start));
        co_await throwIfCancelled();
    } else {
        auto result = co_await waitFor<Result>(std::move(start));
        co_await throwIfCancelled();
        co_return result;
    }
}

// Runs the coroutine `work()` on `executor` (a strand, usually) and resumes the caller on
// its own executor with its outcome.
//
// Cancelling the caller cancels the run on `executor`, where the operation it awaits (a
// socket, a timer) answers it, and the caller resumes when that run has ended: with
// Cancelled, however the run reported it, or with the outcome it reached first. Unlike
// blocking work, a coroutine on a strand can interleave with the next one at every
// co_await, so the caller waits for the end rather than leaving the run behind.
template <typename Work>
requires detail::CoroutineWork<Work> Awaitable<detail::CoroutineResult<Work>> runOn(
    asio::any_io_executor executor, Work work)
{
    using Result = detail::CoroutineResult<Work>;
    auto start = [executor = std::move(executor), work = std::move(work)](Resumer<Result> resumer) mutable {
        // Owned by the run's completion and by every queued delivery of a cancellation, so
        // neither ever meets a freed signal.
        auto signal = std::make_shared<asio::cancellation_signal>();
        resumer.onCancel(
            [executor, signal] { asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); }); },
            OnCancel::awaitAnswer);
        asio::co_spawn(executor, detail::callAndStore(std::move(work)),
            asio::bind_cancellation_slot(
                signal->slot(), [resumer, signal](std::exception_ptr error, detail::Stored<Result> value) mutable {
                    if (!error) {
                        if constexpr (std::is_void_v<Result>)
                            resumer.resume();
                        else
                            resumer.resume(std::move(value));
                    } else if (isCancellation(error)) {
                        resumer.fail(std::make_exception_ptr(Cancelled{}));
                    } else {
                        resumer.fail(std::move(error));
                    }
                }));
    };
    if constexpr (std::is_void_v<Result>)
        co_await waitFor<void>(std::move(start));
    else
        co_return co_await waitFor<Result>(std::move(start));
}

} // namespace velmora

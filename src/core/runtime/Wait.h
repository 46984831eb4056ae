#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

// The one way a coroutine waits for something outside it: a callback, another thread,
// a queue, a timer list. Everything else in the runtime that suspends is built on it.
//
// Contract of `waitFor<T>(start)`:
// - Called from a coroutine running on a serial executor (the UI executor, a strand): its
//   "home". A cancellation already requested throws Cancelled before `start` runs.
// - `start(resumer)` runs at once, inside the co_await, on the home thread. It hands the
//   Resumer to whoever will answer (it is copyable and may go to any thread).
// - The wait ends exactly once, with the first of: `resumer.resume(value)`,
//   `resumer.fail(error)`, or the awaiting task's cancellation. Later answers are ignored
//   (they return false) and their values are dropped on the answering thread.
// - The coroutine always resumes on its home executor, never inline in the answering call,
//   so an answer may be given under a lock or from any thread.
// - A cancellation ends the wait at once with Cancelled. The hook set with
//   `resumer.onCancel` then runs on the home thread, so the answering side can stop its
//   work (abort a socket, forget a queued entry); whatever it answers later is dropped.
//   With `OnCancel::awaitAnswer` the hook runs but the wait goes on until the answering
//   side answers (for work that must really have stopped before the caller goes on).
// - `start` keeps the Resumer until it answers. A `start` that throws ends the wait with
//   its exception. When every copy of the Resumer is dropped unanswered (only expected
//   while executors are torn down) the suspended coroutine is destroyed without resuming.
namespace velmora {

// What a cancellation of the awaiting task does to the wait.
enum class OnCancel {
    endNow, // the wait ends with Cancelled at once, then the hook runs
    awaitAnswer, // only the hook runs; the wait ends with the answer that follows
};

namespace detail {

template <typename T> class WaitState {
public:
    using Value = Stored<T>;
    using Handler = asio::any_completion_handler<void(std::exception_ptr, std::optional<Value>)>;

    WaitState(Handler handler, asio::any_io_executor home) : m_handler(std::move(handler)), m_home(std::move(home)) { }
    WaitState(const WaitState&) = delete;
    WaitState& operator=(const WaitState&) = delete;

    // A wait still open here is one nobody can answer any more. Its handler (the suspended
    // coroutine) is destroyed without resuming: this happens while executors are torn down,
    // when posting to the home executor could reach one already gone.
    ~WaitState() = default;

    bool complete(std::exception_ptr error, std::optional<Value> value)
    {
        return completeWith(std::move(error), [&value] { return std::move(value); });
    }

    // `make` builds the value under the wait's lock, and only if the wait is still open.
    template <typename Make> bool completeWith(std::exception_ptr error, Make&& make)
    {
        std::optional<Handler> handler;
        std::optional<Value> value;
        std::function<void()> hook;
        {
            const std::lock_guard lock{m_mutex};
            if (!m_handler)
                return false;
            if (auto made = std::forward<Make>(make)())
                value.emplace(std::move(*made));
            handler = std::exchange(m_handler, std::nullopt);
            hook = std::move(m_onCancel);
        }
        deliver(std::move(*handler), m_home, std::move(error), std::move(value));
        return true;
    }

    // On the home thread, from the awaiting task's cancellation slot.
    void cancel()
    {
        std::optional<Handler> handler;
        std::function<void()> hook;
        {
            const std::lock_guard lock{m_mutex};
            if (!m_handler || m_cancelled)
                return;
            m_cancelled = true;
            hook = std::move(m_onCancel);
            if (m_cancelMode == OnCancel::endNow)
                handler = std::exchange(m_handler, std::nullopt);
        }
        if (handler)
            deliver(std::move(*handler), m_home, std::make_exception_ptr(Cancelled{}), std::nullopt);
        if (hook)
            hook();
    }

    void setOnCancel(std::function<void()> hook, OnCancel mode)
    {
        const std::lock_guard lock{m_mutex};
        if (m_handler && !m_cancelled) {
            m_onCancel = std::move(hook);
            m_cancelMode = mode;
        }
    }

    [[nodiscard]] bool isPending() const
    {
        const std::lock_guard lock{m_mutex};
        return m_handler.has_value();
    }

    // Called once, right after `start`, on the home thread.
    void listenForCancellation(const std::shared_ptr<WaitState>& self)
    {
        const std::lock_guard lock{m_mutex};
        if (!m_handler)
            return;
        auto slot = asio::get_associated_cancellation_slot(*m_handler);
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr{self}](asio::cancellation_type) {
                if (const auto state = weak.lock())
                    state->cancel();
            });
        }
    }

private:
    // The slot is cleared on the home thread, the only one that touches it, and only
    // after the slot's own handler (a cancellation) has returned.
    static void deliver(
        Handler handler, const asio::any_io_executor& home, std::exception_ptr error, std::optional<Value> value)
    {
        asio::post(home, [handler = std::move(handler), error = std::move(error), value = std::move(value)]() mutable {
            asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(std::move(error), std::move(value));
        });
    }

    mutable std::mutex m_mutex;
    std::optional<Handler> m_handler;
    asio::any_io_executor m_home;
    std::function<void()> m_onCancel;
    OnCancel m_cancelMode = OnCancel::endNow;
    bool m_cancelled = false;
};

} // namespace detail

template <typename T = void, typename Start> Awaitable<T> waitFor(Start start);

// Throws Cancelled when the calling task has been asked to stop: for a step that must not
// go on with an answer that raced its cancellation.
inline Awaitable<void> throwIfCancelled()
{
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
        throw Cancelled{};
}

// The answering side of one wait. Copies share the wait; every member is thread-safe.
template <typename T = void> class Resumer {
public:
    // Ends the wait with `value` (no argument for a wait of void). False when the wait had
    // already ended.
    template <typename... Value> bool resume(Value&&... value) const
    {
        if constexpr (std::is_void_v<T>) {
            static_assert(sizeof...(Value) == 0, "a wait of void resumes without a value");
            return m_state->complete(nullptr, std::optional{detail::Unit{}});
        } else {
            return m_state->complete(nullptr, std::optional<T>{std::in_place, std::forward<Value>(value)...});
        }
    }

    // Ends the wait with the value `make()` returns; `make` runs only if the wait is still
    // open, under its lock, so a value taken from a queue is never lost to a cancellation.
    template <typename Make> bool resumeWith(Make&& make) const
    {
        static_assert(!std::is_void_v<T>, "a wait of void resumes without a value");
        return m_state->completeWith(nullptr, [&make] { return std::optional<T>{std::forward<Make>(make)()}; });
    }

    // Ends the wait by throwing `error` into the waiting coroutine.
    bool fail(std::exception_ptr error) const { return m_state->complete(std::move(error), std::nullopt); }

    // Runs `hook` on the home thread if the wait is cancelled; replaces an earlier hook.
    void onCancel(std::function<void()> hook, OnCancel mode = OnCancel::endNow) const
    {
        m_state->setOnCancel(std::move(hook), mode);
    }

    [[nodiscard]] bool isPending() const { return m_state->isPending(); }

private:
    explicit Resumer(std::shared_ptr<detail::WaitState<T>> state) : m_state(std::move(state)) { }

    template <typename U, typename Start> friend Awaitable<U> waitFor(Start start);

    std::shared_ptr<detail::WaitState<T>> m_state;
};

// Suspends the calling coroutine until the Resumer handed to `start` answers or the task
// is cancelled (see the contract at the top of this file).
template <typename T, typename Start> Awaitable<T> waitFor(Start start)
{
    co_await throwIfCancelled();
    const auto home = co_await asio::this_coro::executor;
    using State = detail::WaitState<T>;
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    const auto initiation = [home](typename State::Handler handler, Start start) {
        auto state = std::make_shared<State>(std::move(handler), home);
        try {
            start(Resumer<T>{state});
        } catch (...) {
            // A start that throws ends the wait with its error, as a failed answer would.
            state->complete(std::current_exception(), std::nullopt);
        }
        state->listenForCancellation(state);
    };
    auto token = detail::awaitableToken();
    auto outcome = co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
        void(std::exception_ptr, std::optional<typename State::Value>)>(initiation, token, std::move(start));
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome);
}

// Runs `work` where it is called and ends `resumer`'s wait with what it returns or throws:
// the answering side of a wait for work handed to another thread.
template <typename T, typename Work> void answerWith(const Resumer<T>& resumer, Work& work)
{
    try {
        if constexpr (std::is_void_v<T>) {
            work();
            resumer.resume();
        } else {
            resumer.resume(work());
        }
    } catch (...) {
        resumer.fail(std::current_exception());
    }
}

} // namespace velmora

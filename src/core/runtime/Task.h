#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"
#include "runtime/Wait.h"

namespace velmora {

namespace detail {

// Shared by the handle and the run's completion handler. The cancellation signal
// lives here, so it outlives both the run and any cancellation Asio still has queued.
template <typename T> struct TaskState {
    struct Joiner {
        std::uint64_t id = 0;
        Resumer<void> resumer;
    };

    explicit TaskState(asio::any_io_executor executor) : executor(std::move(executor)) { }

    void finish(std::exception_ptr failure, std::optional<Stored<T>> value)
    {
        done = true;
        // Whatever a cancelled run ends with (operation_aborted, a channel error, an
        // exception from its next co_await), its callers see Cancelled.
        if (cancelRequested && failure)
            failure = std::make_exception_ptr(Cancelled{});
        error = std::move(failure);
        result = std::move(value);
        for (auto& joiner : std::exchange(joiners, {}))
            joiner.resumer.resume();
    }

    asio::any_io_executor executor;
    asio::cancellation_signal signal;
    bool cancelRequested = false;
    bool done = false;
    std::exception_ptr error;
    std::optional<Stored<T>> result;
    std::vector<Joiner> joiners;
    std::uint64_t nextJoinerId = 0;
};

} // namespace detail

// A handle to a coroutine running on an executor. Dropping the handle neither cancels
// nor destroys the run; `cancel` ends it cooperatively and `join` awaits its outcome.
// A handle is used on the thread of the executor its task runs on.
template <typename T = void> class Task {
public:
    Task() = default;

    [[nodiscard]] static Task spawn(asio::any_io_executor executor, Awaitable<T> work)
    {
        auto state = std::make_shared<detail::TaskState<T>>(executor);
        auto slot = state->signal.slot();
        asio::co_spawn(executor, std::move(work), asio::bind_cancellation_slot(slot, Completion{state}));
        return Task{std::move(state)};
    }

    // Runs a coroutine lambda. The lambda, and so its captures, live as long as the run;
    // `spawn(executor, lambda())` would leave the run reading a destroyed temporary.
    template <typename Function>
    [[nodiscard]] static Task spawnCallable(asio::any_io_executor executor, Function function)
    {
        return spawn(std::move(executor), holdAndCall(std::move(function)));
    }

    [[nodiscard]] bool isValid() const noexcept { return m_state != nullptr; }
    [[nodiscard]] bool isDone() const noexcept { return m_state && m_state->done; }
    [[nodiscard]] bool isCancelled() const noexcept { return m_state && m_state->cancelRequested; }

    // Asks the run to stop: the operation it awaits ends at once with Cancelled.
    // Does nothing for an empty handle or a finished run.
    void cancel()
    {
        if (!m_state || m_state->done || m_state->cancelRequested)
            return;
        m_state->cancelRequested = true;
        m_state->signal.emit(asio::cancellation_type::terminal);
        // Asio may deliver the cancellation later through the executor: keep the signal
        // alive until everything queued behind this emit has run.
        asio::post(m_state->executor, [keep = m_state] {});
    }

    // The outcome of a finished run: its value, or its exception rethrown.
    detail::Stored<T> resultForTesting() const
    {
        if (!isDone())
            throw std::logic_error{"task not finished"};
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return *m_state->result;
    }

    // Waits for the run to end and returns its value or rethrows its exception. Cancelling
    // the joiner ends the wait with Cancelled and leaves the joined run alone.
    [[nodiscard]] Awaitable<T> join() const
    {
        auto state = m_state;
        if (!state)
            throw std::logic_error{"join of an empty task"};
        co_await waitUntilDone(state);
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>)
            co_return *state->result;
    }

private:
    // The run's completion handler. A run whose executor goes away before it ends drops
    // this handler uncalled: its joiners are let go with it, or each would keep the state
    // that keeps it, and neither would ever be freed.
    struct Completion {
        std::shared_ptr<detail::TaskState<T>> state;

        explicit Completion(std::shared_ptr<detail::TaskState<T>> state) : state(std::move(state)) { }
        Completion(Completion&&) noexcept = default;
        Completion& operator=(Completion&&) = delete;
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;
        ~Completion()
        {
            if (state && !state->done) {
                auto dropped = std::exchange(state->joiners, {});
            }
        }

        void operator()(std::exception_ptr failure) requires std::is_void_v<T>
        {
            auto value = failure ? std::nullopt : std::optional{detail::Unit{}};
            std::exchange(state, nullptr)->finish(std::move(failure), std::move(value));
        }

        template <typename Value> void operator()(std::exception_ptr failure, Value value) requires(!std::is_void_v<T>)
        {
            const auto owner = std::exchange(state, nullptr);
            if (failure)
                owner->finish(std::move(failure), std::nullopt);
            else
                owner->finish(nullptr, std::optional<T>{std::move(value)});
        }
    };

    template <typename Function> static Awaitable<T> holdAndCall(Function function)
    {
        if constexpr (std::is_void_v<T>)
            co_await function();
        else
            co_return co_await function();
    }

    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) { }

    static Awaitable<void> waitUntilDone(std::shared_ptr<detail::TaskState<T>> state)
    {
        if (state->done)
            co_return;
        const auto start = [state](Resumer<void> resumer) {
            const auto id = ++state->nextJoinerId;
            // A cancelled joiner leaves the list, so the run's end does not answer it.
            resumer.onCancel([weak = std::weak_ptr{state}, id] {
                if (const auto owner = weak.lock())
                    std::erase_if(owner->joiners, [id](const auto& joiner) { return joiner.id == id; });
            });
            state->joiners.push_back({id, std::move(resumer)});
        };
        co_await waitFor<void>(start);
    }

    std::shared_ptr<detail::TaskState<T>> m_state;
};

} // namespace velmora

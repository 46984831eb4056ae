#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

namespace velmora {

// The shared background executor: an io_context on a small pool of threads for
// sockets, timers, file and database work. Every I/O object lives here; the coroutines
// that await them run on the UI executor and resume there.
class BackgroundExecutor {
public:
    explicit BackgroundExecutor(unsigned threads = 2);
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    [[nodiscard]] asio::any_io_executor executor() { return m_context.get_executor(); }
    // A strand over the pool, for a serialised object: one operation at a time.
    [[nodiscard]] asio::any_io_executor makeStrand() { return asio::make_strand(m_context); }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

// Runs blocking `work` on `executor` (the pool, or a strand of it) and resumes the
// awaiting coroutine on its own executor with the value or the exception. Work that
// has begun runs to its end; a coroutine cancelled meanwhile sees Cancelled.
template <typename Work>
Awaitable<std::invoke_result_t<Work>> runOn(asio::any_io_executor executor, Work work)
{
    using Result = std::invoke_result_t<Work>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    const auto home = co_await asio::this_coro::executor;
    const auto initiation = [executor, home](asio::any_completion_handler<void(std::exception_ptr, std::optional<Stored>)> handler, Work work) {
            asio::post(executor, [handler = std::move(handler), work = std::move(work), home]() mutable {
                std::exception_ptr failure;
                std::optional<Stored> value;
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work();
                        value = true;
                    } else {
                        value.emplace(work());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                detail::postCompletion(std::move(handler), home, std::move(failure), std::move(value));
            });
        };
    auto token = detail::awaitableToken();
    auto outcome = co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
        void(std::exception_ptr, std::optional<Stored>)>(initiation, token, std::move(work));
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw Cancelled{};
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome);
}

} // namespace velmora

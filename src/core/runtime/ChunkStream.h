#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

namespace velmora {

// The end a full buffer gives a stream when no other error was chosen.
class StreamOverflow final : public std::runtime_error {
public:
    StreamOverflow() : std::runtime_error{"stream buffer full"} {}
};

// A single-consumer stream of values from any thread (the audio thread) to a coroutine.
// It buffers at most `capacity` values and keeps the oldest: a value that does not fit
// ends the stream, and the consumer then receives every buffered value and after them
// the overflow error. Producers never block.
template <typename T>
class BoundedStream : public std::enable_shared_from_this<BoundedStream<T>> {
public:
    static constexpr std::size_t kDefaultCapacity = 512;

    explicit BoundedStream(std::size_t capacity = kDefaultCapacity,
        std::exception_ptr overflowError = std::make_exception_ptr(StreamOverflow{}))
        : m_capacity(capacity), m_overflowError(std::move(overflowError))
    {
    }

    // Producer side. False when the value was not taken: the stream had ended, or the
    // buffer was full (which ends the stream with the overflow error).
    bool push(T value)
    {
        std::unique_lock lock{m_mutex};
        if (m_ended)
            return false;
        if (m_buffer.size() >= m_capacity) {
            endLocked(lock, m_overflowError);
            return false;
        }
        m_buffer.push_back(std::move(value));
        wakeLocked(lock);
        return true;
    }

    // Ends the stream after the buffered values: normally (no error) or with `error`.
    // Only the first end counts.
    void finish(std::exception_ptr error = nullptr)
    {
        std::unique_lock lock{m_mutex};
        if (!m_ended)
            endLocked(lock, std::move(error));
    }

    [[nodiscard]] bool isEnded() const
    {
        const std::lock_guard lock{m_mutex};
        return m_ended;
    }

    [[nodiscard]] std::size_t bufferedCount() const
    {
        const std::lock_guard lock{m_mutex};
        return m_buffer.size();
    }

    // Consumer side: the next value; nothing once the stream ended normally; the end's
    // error once the buffer is drained; Cancelled at once when the awaiting task is
    // cancelled (the buffered values stay for a later call). One consumer at a time.
    [[nodiscard]] Awaitable<std::optional<T>> next()
    {
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none)
            throw Cancelled{};
        const auto home = co_await asio::this_coro::executor;
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        const auto initiation = [self = this->shared_from_this(), home](Handler handler) {
            self->startWait(std::move(handler), home);
        };
        auto token = detail::awaitableToken();
        auto value = co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
            void(std::exception_ptr, std::optional<T>)>(initiation, token);
        co_return value;
    }

private:
    using Handler = asio::any_completion_handler<void(std::exception_ptr, std::optional<T>)>;

    struct Waiter {
        Handler handler;
        asio::any_io_executor home;
        std::uint64_t id = 0;
    };

    void startWait(Handler handler, asio::any_io_executor home)
    {
        std::unique_lock lock{m_mutex};
        if (m_waiter)
            throw std::logic_error{"BoundedStream has one consumer"};
        const auto id = ++m_nextWaiter;
        auto slot = asio::get_associated_cancellation_slot(handler);
        m_waiter = Waiter{std::move(handler), home, id};
        if (slot.is_connected()) {
            // Runs on the consumer's executor, as the cancel that triggers it does.
            slot.assign([weak = this->weak_from_this(), id](asio::cancellation_type) {
                if (const auto self = weak.lock())
                    self->cancelWait(id);
            });
        }
        if (!m_buffer.empty() || m_ended)
            wakeLocked(lock);
    }

    void cancelWait(std::uint64_t id)
    {
        std::unique_lock lock{m_mutex};
        if (!m_waiter || m_waiter->id != id)
            return;
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        lock.unlock();
        detail::postCompletion(std::move(waiter.handler), waiter.home, std::make_exception_ptr(Cancelled{}), std::optional<T>{});
    }

    void endLocked(std::unique_lock<std::mutex>& lock, std::exception_ptr error)
    {
        m_ended = true;
        m_endError = std::move(error);
        wakeLocked(lock);
    }

    // Hands the waiting consumer its answer on its own executor, where the cancellation
    // slot is also touched, so slots are only ever used from that one thread.
    void wakeLocked(std::unique_lock<std::mutex>&)
    {
        if (!m_waiter || m_deliveryQueued)
            return;
        m_deliveryQueued = true;
        asio::post(m_waiter->home, [weak = this->weak_from_this()] {
            if (const auto self = weak.lock())
                self->deliver();
        });
    }

    void deliver()
    {
        std::unique_lock lock{m_mutex};
        m_deliveryQueued = false;
        if (!m_waiter)
            return;
        std::exception_ptr error;
        std::optional<T> value;
        if (!m_buffer.empty()) {
            value = std::move(m_buffer.front());
            m_buffer.pop_front();
        } else if (m_ended) {
            error = m_endError;
        } else {
            return;
        }
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        lock.unlock();
        asio::get_associated_cancellation_slot(waiter.handler).clear();
        detail::postCompletion(std::move(waiter.handler), waiter.home, std::move(error), std::move(value));
    }

    mutable std::mutex m_mutex;
    const std::size_t m_capacity;
    const std::exception_ptr m_overflowError;
    std::deque<T> m_buffer;
    bool m_ended = false;
    std::exception_ptr m_endError;
    std::optional<Waiter> m_waiter;
    std::uint64_t m_nextWaiter = 0;
    bool m_deliveryQueued = false;
};

// 16 kHz mono signed 16-bit PCM, at most 32,000 bytes a chunk.
using AudioChunk = std::vector<std::uint8_t>;
using ChunkStream = BoundedStream<AudioChunk>;

} // namespace velmora

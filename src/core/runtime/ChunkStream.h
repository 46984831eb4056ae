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

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Wait.h"

namespace velmora {

// The end a full buffer gives a stream when no other error was chosen.
class StreamOverflow final : public std::runtime_error {
public:
    StreamOverflow() : std::runtime_error{"stream buffer full"} { }
};

// A single-consumer stream of values from any thread (the audio thread) to a coroutine.
// It buffers at most `capacity` values and keeps the oldest: a value that does not fit
// ends the stream, and the consumer then receives every buffered value and after them
// the overflow error. Producers never block.
template <typename T> class BoundedStream : public std::enable_shared_from_this<BoundedStream<T>> {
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
        if (!appendLocked(lock, std::move(value)))
            return false;
        wakeLocked(lock);
        return true;
    }

    // Like `push`, but a waiting consumer is left waiting until `wakeConsumer` (or a later
    // push, or the end): a producer that hands something else to the consumer's executor for
    // the same value (the microphone's level) wakes it once, in that hand-over.
    bool pushQuietly(T value)
    {
        std::unique_lock lock{m_mutex};
        return appendLocked(lock, std::move(value));
    }

    // Resumes a waiting consumer with the oldest buffered value, if there is one.
    void wakeConsumer()
    {
        std::unique_lock lock{m_mutex};
        wakeLocked(lock);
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
        const auto start = [self = this->shared_from_this()](
                               Resumer<std::optional<T>> resumer) { self->startWait(std::move(resumer)); };
        co_return co_await waitFor<std::optional<T>>(start);
    }

private:
    struct Waiter {
        Resumer<std::optional<T>> resumer;
        std::uint64_t id = 0;
    };

    void startWait(Resumer<std::optional<T>> resumer)
    {
        std::unique_lock lock{m_mutex};
        if (m_waiter)
            throw std::logic_error{"BoundedStream has one consumer"};
        const auto id = ++m_nextWaiter;
        // A cancelled consumer leaves its place; the buffered values stay for a later call.
        resumer.onCancel([weak = this->weak_from_this(), id] {
            if (const auto self = weak.lock())
                self->forgetWaiter(id);
        });
        m_waiter = Waiter{std::move(resumer), id};
        if (!m_buffer.empty() || m_ended)
            wakeLocked(lock);
    }

    void forgetWaiter(std::uint64_t id)
    {
        const std::lock_guard lock{m_mutex};
        if (m_waiter && m_waiter->id == id)
            m_waiter.reset();
    }

    // Buffers `value` without waking the consumer; a full buffer ends the stream instead.
    bool appendLocked(std::unique_lock<std::mutex>& lock, T value)
    {
        if (m_ended)
            return false;
        if (m_buffer.size() >= m_capacity) {
            endLocked(lock, m_overflowError);
            return false;
        }
        m_buffer.push_back(std::move(value));
        return true;
    }

    void endLocked(std::unique_lock<std::mutex>& lock, std::exception_ptr error)
    {
        m_ended = true;
        m_endError = std::move(error);
        wakeLocked(lock);
    }

    // Takes the waiting consumer's answer under the lock. The answer itself reaches the
    // consumer through its own executor, so producers on other threads never run it.
    void wakeLocked(std::unique_lock<std::mutex>&)
    {
        if (!m_waiter)
            return;
        if (!m_buffer.empty()) {
            // Taken from the buffer only if the consumer still waits: a value is never lost
            // to a consumer cancelled a moment ago.
            m_waiter->resumer.resumeWith([this] {
                auto value = std::optional<T>{std::move(m_buffer.front())};
                m_buffer.pop_front();
                return value;
            });
        } else if (m_ended) {
            if (m_endError)
                m_waiter->resumer.fail(m_endError);
            else
                m_waiter->resumer.resume(std::optional<T>{});
        } else {
            return;
        }
        m_waiter.reset();
    }

    mutable std::mutex m_mutex;
    const std::size_t m_capacity;
    const std::exception_ptr m_overflowError;
    std::deque<T> m_buffer;
    bool m_ended = false;
    std::exception_ptr m_endError;
    std::optional<Waiter> m_waiter;
    std::uint64_t m_nextWaiter = 0;
};

// 16 kHz mono signed 16-bit PCM, at most 32,000 bytes a chunk.
using AudioChunk = std::vector<std::uint8_t>;
using ChunkStream = BoundedStream<AudioChunk>;

} // namespace velmora

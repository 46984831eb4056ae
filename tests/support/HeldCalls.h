#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

namespace velmora::testing {

// The calls of one asynchronous operation of a fake, each held until the test answers or
// fails it, oldest first. A responder, when set, answers each call at once instead (it
// may throw to fail it). Like a real operation, a held call ends with Cancelled as soon as
// its task is cancelled, and every answer reaches the caller through its own executor.
// Used on the test's thread only. `T` is the value of the call; std::monostate for none.
template <typename T> class HeldCalls {
public:
    using Responder = std::function<T()>;

    explicit HeldCalls(std::string name) : m_name(std::move(name)) { }
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;
    ~HeldCalls() { *m_alive = false; }

    // The fake's side: awaited inside the fake's operation. `subject` names what the call is
    // about (a task identifier, say), for the test to read back with `oldestSubject`.
    [[nodiscard]] Awaitable<T> hold(std::string subject = {})
    {
        ++m_calls;
        const auto home = co_await asio::this_coro::executor;
        const auto initiation = [this, home, subject](Handler handler) { start(std::move(handler), home, subject); };
        auto token = detail::awaitableToken();
        co_return co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
            void(std::exception_ptr, T)>(initiation, token);
    }

    // The test's side.
    void answer(T value = {}) { complete(nullptr, std::move(value)); }
    void fail(std::exception_ptr error) { complete(std::move(error), T{}); }
    template <typename Error> void fail(Error error) { fail(std::make_exception_ptr(std::move(error))); }
    // Answers every later call at once; an empty responder holds them again.
    void respondWith(Responder responder) { m_responder = std::move(responder); }
    // Fails every call now held with `error`, oldest first.
    void failAll(const std::exception_ptr& error)
    {
        while (!m_pending.empty())
            fail(error);
    }

    [[nodiscard]] std::size_t pending() const noexcept { return m_pending.size(); }
    // The subject of the oldest held call. Throws std::logic_error when none is held.
    [[nodiscard]] const std::string& oldestSubject() const
    {
        if (m_pending.empty())
            throw std::logic_error{"no " + m_name + " call is waiting for an answer"};
        return m_pending.front().subject;
    }
    [[nodiscard]] std::size_t calls() const noexcept { return m_calls; } // answered, held or cancelled

private:
    using Handler = asio::any_completion_handler<void(std::exception_ptr, T)>;
    struct Pending {
        std::uint64_t id = 0;
        Handler handler;
        asio::any_io_executor home;
        std::string subject;
    };

    void start(Handler handler, asio::any_io_executor home, std::string subject)
    {
        if (m_responder) {
            std::exception_ptr error;
            T value{};
            try {
                value = m_responder();
            } catch (...) {
                error = std::current_exception();
            }
            detail::postCompletion(std::move(handler), home, std::move(error), std::move(value));
            return;
        }
        const auto id = ++m_nextId;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([this, id, alive = std::weak_ptr{m_alive}](asio::cancellation_type) {
                if (!alive.lock())
                    return;
                const auto found
                    = std::find_if(m_pending.begin(), m_pending.end(), [id](const Pending& p) { return p.id == id; });
                if (found == m_pending.end())
                    return;
                auto pending = std::move(*found);
                m_pending.erase(found);
                detail::postCompletion(
                    std::move(pending.handler), pending.home, std::make_exception_ptr(Cancelled{}), T{});
            });
        }
        m_pending.push_back({id, std::move(handler), std::move(home), std::move(subject)});
    }

    void complete(std::exception_ptr error, T value)
    {
        if (m_pending.empty())
            throw std::logic_error{"no " + m_name + " call is waiting for an answer"};
        auto pending = std::move(m_pending.front());
        m_pending.pop_front();
        asio::get_associated_cancellation_slot(pending.handler).clear();
        detail::postCompletion(std::move(pending.handler), pending.home, std::move(error), std::move(value));
    }

    std::string m_name;
    std::deque<Pending> m_pending;
    std::uint64_t m_nextId = 0;
    std::size_t m_calls = 0;
    Responder m_responder;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora::testing

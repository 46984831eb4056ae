/*
 * Stores the request of each send and then looks for an outcome. A queued one is used up at once;
 * otherwise the completion handler is parked in m_waiting until an answer, a failure or a
 * cancellation takes it out. Results are posted to the executor of the coroutine that awaits the
 * send, so a test must run that executor before it sees them.
 */
#include "support/FakeHttpTransport.h"

#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Cancelled.h"
#include "runtime/Completion.h"
#include "support/FakeWebSocket.h"

namespace velmora {

std::shared_ptr<WebSocketConnection> FakeHttpTransport::makeWebSocket(boost::urls::url url)
{
    if (!m_webSocketExecutor)
        throw std::logic_error{"FakeHttpTransport: useWebSocketExecutor first"};
    auto socket = std::make_shared<FakeWebSocket>(m_webSocketExecutor, std::move(url));
    // This second reference keeps the socket within the test's reach through webSockets() after
    // the caller has let go of its own.
    m_webSockets.push_back(socket);
    return socket;
}

FakeHttpTransport::~FakeHttpTransport()
{
    *m_alive = false;
}

void FakeHttpTransport::queueReply(int status, std::string body)
{
    // Only a send that starts later takes this; sends already in m_waiting stay there until they
    // are answered.
    m_script.push_back({.reply = HttpReply{.status = status, .body = std::move(body)}});
}

void FakeHttpTransport::queueFailure(TransportError::Kind kind)
{
    m_script.push_back({.failure = kind});
}

void FakeHttpTransport::answer(int status, std::string body)
{
    if (m_waiting.empty())
        throw std::logic_error{"no request waits for an answer"};
    auto waiting = std::move(m_waiting.front());
    m_waiting.pop_front();
    complete(std::move(waiting), {.reply = HttpReply{.status = status, .body = std::move(body)}});
}

void FakeHttpTransport::fail(TransportError::Kind kind)
{
    if (m_waiting.empty())
        throw std::logic_error{"no request waits for an answer"};
    auto waiting = std::move(m_waiting.front());
    m_waiting.pop_front();
    complete(std::move(waiting), {.failure = kind});
}

void FakeHttpTransport::answerAt(std::size_t index, int status, std::string body)
{
    if (index >= m_waiting.size())
        throw std::logic_error{"no request waits there"};
    auto waiting = std::move(m_waiting[index]);
    // Later entries move down one place: with three waiting, answerAt(0, ...) leaves the former
    // third at index 1.
    m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(index));
    complete(std::move(waiting), {.reply = HttpReply{.status = status, .body = std::move(body)}});
}

void FakeHttpTransport::failAt(std::size_t index, TransportError::Kind kind)
{
    if (index >= m_waiting.size())
        throw std::logic_error{"no request waits there"};
    auto waiting = std::move(m_waiting[index]);
    m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(index));
    complete(std::move(waiting), {.failure = kind});
}

const HttpRequest& FakeHttpTransport::waitingRequest(std::size_t index) const
{
    // Positions in m_waiting and m_requests differ once a send has ended. With three sends and the
    // second answered, index 1 holds id 3, whose request is m_requests[2]. The reference lasts
    // until the next send, which may move the vector's storage.
    if (index >= m_waiting.size())
        throw std::logic_error{"no request waits there"};
    // Every send is recorded before it is given its identifier, in the same order.
    return m_requests.at(m_waiting[index].id - 1);
}

void FakeHttpTransport::complete(Waiting waiting, Outcome outcome)
{
    // The reply has arrived: a cancellation from now on is the caller's to notice.
    asio::get_associated_cancellation_slot(waiting.handler).clear();
    // Stays null for a reply, which the awaiting side takes as success. For a failure, the default
    // HttpReply below only fills the second argument of the signature.
    std::exception_ptr failure;
    if (outcome.failure)
        failure = std::make_exception_ptr(
            TransportError{*outcome.failure, "scripted " + std::string{kindName(*outcome.failure)}});
    detail::postCompletion(std::move(waiting.handler), waiting.home, failure, outcome.reply.value_or(HttpReply{}));
}

Awaitable<HttpReply> FakeHttpTransport::send(HttpRequest request)
{
    m_requests.push_back(std::move(request));
    const auto home = co_await asio::this_coro::executor;
    const auto initiation = [this, home](Handler handler) {
        Waiting waiting{.id = ++m_nextId, .handler = std::move(handler), .home = home};
        if (!m_script.empty()) {
            auto outcome = std::move(m_script.front());
            m_script.pop_front();
            complete(std::move(waiting), std::move(outcome));
            return;
        }
        auto slot = asio::get_associated_cancellation_slot(waiting.handler);
        if (slot.is_connected()) {
            // The entry is found by id, since positions shift as other sends finish. The weak
            // pointer expires with the transport, so a later cancellation returns before it
            // touches this.
            slot.assign([this, id = waiting.id, alive = std::weak_ptr{m_alive}](asio::cancellation_type) {
                if (!alive.lock())
                    return;
                for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
                    if (it->id != id)
                        continue;
                    auto cancelled = std::move(*it);
                    m_waiting.erase(it);
                    ++m_cancellations;
                    // Posted directly, as complete would clear the slot and so destroy this lambda
                    // while it runs.
                    detail::postCompletion(std::move(cancelled.handler), cancelled.home,
                        std::make_exception_ptr(Cancelled{}), HttpReply{});
                    return;
                }
            });
        }
        m_waiting.push_back(std::move(waiting));
    };
    auto token = detail::awaitableToken();
    co_return co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
        void(std::exception_ptr, HttpReply)>(initiation, token);
}

} // namespace velmora

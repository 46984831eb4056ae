/*
 * Plays one WebSocket connection in memory. Messages and breaks from the test wait in one queue,
 * and deliver matches its front with the single waiting read, whichever of the two came first.
 * Writes are recorded as sent and end at once or, when held, stay in m_writes until releaseWrite.
 * Results go through postCompletion with the executor of the calling coroutine. Reads and writes
 * fail until open has succeeded, and close fails the waiting read.
 */
#include "support/FakeWebSocket.h"

#include <stdexcept>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

namespace velmora {

namespace {

std::exception_ptr transportFailure(TransportError::Kind kind, const std::string& what)
{
    return std::make_exception_ptr(TransportError{kind, what});
}

} // namespace

FakeWebSocket::FakeWebSocket(asio::any_io_executor executor, boost::urls::url url)
    : m_executor(std::move(executor)), m_url(std::move(url))
{
}

void FakeWebSocket::arriveText(std::string text)
{
    m_arrivals.push_back({.message = WebSocketMessage{WebSocketMessage::Kind::text, std::move(text)}});
    deliver();
}

void FakeWebSocket::arriveBinary(std::string bytes)
{
    m_arrivals.push_back({.message = WebSocketMessage{WebSocketMessage::Kind::binary, std::move(bytes)}});
    deliver();
}

void FakeWebSocket::breakConnection(TransportError::Kind kind)
{
    // Queued like a message, so messages that arrived earlier are still read before the break
    // shows.
    m_arrivals.push_back({.failure = kind});
    deliver();
}

Awaitable<void> FakeWebSocket::open()
{
    // Failed attempts count too, so a socket whose first open failed cannot be opened again: the
    // next try reports "opened twice".
    ++m_opens;
    const auto home = co_await asio::this_coro::executor;
    std::exception_ptr failure;
    if (m_opens > 1)
        failure = transportFailure(TransportError::Kind::other, "opened twice");
    else if (m_closed)
        failure = transportFailure(TransportError::Kind::connectionLost, "closed before it opened");
    else if (m_openFailure)
        failure = transportFailure(*std::exchange(m_openFailure, std::nullopt), "scripted open failure");
    else
        m_open = true;
    // The outcome is already decided here; the initiation only passes it on, so errors reach the
    // caller through the awaited operation like those of a real socket.
    const auto initiation
        = [home, failure](VoidHandler handler) { detail::postCompletion(std::move(handler), home, failure); };
    auto token = detail::awaitableToken();
    co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>, void(std::exception_ptr)>(
        initiation, token);
}

Awaitable<WebSocketMessage> FakeWebSocket::read(std::size_t maxBytes)
{
    const auto home = co_await asio::this_coro::executor;
    // shared_from_this requires the socket to be owned by a shared_ptr.
    const auto initiation = [self = shared_from_this(), home, maxBytes](
                                ReadHandler handler) { self->startRead(std::move(handler), home, maxBytes); };
    auto token = detail::awaitableToken();
    co_return co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
        void(std::exception_ptr, WebSocketMessage)>(initiation, token);
}

void FakeWebSocket::startRead(ReadHandler handler, asio::any_io_executor home, std::size_t maxBytes)
{
    // Only one read may wait at a time. The second one fails and the first stays in place.
    if (m_reader) {
        detail::postCompletion(std::move(handler), home, transportFailure(TransportError::Kind::other, "a second read"),
            WebSocketMessage{});
        return;
    }
    const auto id = ++m_nextId;
    // Fetched before the handler is moved into m_reader, since the slot is looked up through the
    // handler.
    auto slot = asio::get_associated_cancellation_slot(handler);
    m_reader = Reader{id, maxBytes, std::move(handler), home};
    if (slot.is_connected()) {
        // The weak pointer makes a cancel after the socket is gone do nothing, and the id keeps a
        // late cancel from ending a newer read.
        slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
            const auto self = weak.lock();
            if (!self || !self->m_reader || self->m_reader->id != id)
                return;
            auto reader = std::move(*self->m_reader);
            self->m_reader.reset();
            detail::postCompletion(
                std::move(reader.handler), reader.home, std::make_exception_ptr(Cancelled{}), WebSocketMessage{});
        });
    }
    // Something may have arrived before this read, or the socket may be closed or not open; then
    // the read is answered now. It comes after the slot is assigned so that deliver can clear it.
    deliver();
}

// Answers the waiting read with at most one arrival, and does nothing without a reader, which
// leaves arrivals queued. The order of the checks matters: a break outlasts everything, and a
// closed socket fails the read even when messages are still queued.
void FakeWebSocket::deliver()
{
    if (!m_reader)
        return;
    std::exception_ptr failure;
    WebSocketMessage message;
    if (m_broken) {
        failure = transportFailure(*m_broken, "the connection broke");
    } else if (!m_open) {
        failure = transportFailure(m_closed ? TransportError::Kind::connectionLost : TransportError::Kind::other,
            m_closed ? "closed" : "not open");
    } else if (!m_arrivals.empty()) {
        auto arrival = std::move(m_arrivals.front());
        m_arrivals.pop_front();
        if (arrival.failure) {
            m_broken = arrival.failure;
            // m_broken was set just before, so later reads fail with the same kind without needing
            // another arrival.
            failure = transportFailure(*arrival.failure, "the connection broke");
        } else if (arrival.message->payload.size() > m_reader->maxBytes) {
            // An oversized message is dropped and ends reading for good. With maxBytes of 4, a
            // payload of 4 bytes passes and one of 5 breaks the connection.
            m_broken = TransportError::Kind::replyTooLarge;
            failure = transportFailure(TransportError::Kind::replyTooLarge, "message too long");
        } else {
            message = std::move(*arrival.message);
        }
    } else {
        return; // waits for the test
    }
    // The reader is taken out before its completion is posted, so the next read finds the place
    // free.
    auto reader = std::move(*m_reader);
    m_reader.reset();
    // Removes the cancel handler of this finished read from the slot, which the coroutine's later
    // operations use again.
    asio::get_associated_cancellation_slot(reader.handler).clear();
    detail::postCompletion(std::move(reader.handler), reader.home, failure, std::move(message));
}

Awaitable<void> FakeWebSocket::write(WebSocketMessage message)
{
    const auto home = co_await asio::this_coro::executor;
    const auto initiation = [self = shared_from_this(), home](VoidHandler handler, WebSocketMessage message) {
        self->startWrite(std::move(handler), home, std::move(message));
    };
    auto token = detail::awaitableToken();
    co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>, void(std::exception_ptr)>(
        initiation, token, std::move(message));
}

void FakeWebSocket::startWrite(VoidHandler handler, asio::any_io_executor home, WebSocketMessage message)
{
    // A refused write returns before anything is recorded, so it neither shows up as sent nor uses
    // up a scripted write failure.
    if (!m_open || m_closed) {
        detail::postCompletion(std::move(handler), home,
            transportFailure(m_closed ? TransportError::Kind::connectionLost : TransportError::Kind::other,
                m_closed ? "closed" : "not open"));
        return;
    }
    // The fake puts a message on the wire at once: writes never queue behind each other
    // unless they are held.
    m_sent.push_back(std::move(message));
    const auto id = ++m_nextId;
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The scripted failure is tied to this write now, though it is reported only when the write
    // finishes; a held write therefore keeps its own failure.
    m_writes.push_back(Writer{id, std::move(handler), home, std::exchange(m_writeFailure, std::nullopt)});
    if (slot.is_connected()) {
        slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
            const auto self = weak.lock();
            if (!self)
                return;
            // Looks the write up by id because earlier ones may have left the queue. Only the
            // handler is removed: the entry keeps its place, so a cancelled write still takes one
            // releaseWrite, and its message remains recorded as sent.
            for (auto& writer : self->m_writes) {
                if (writer.id == id && writer.handler) {
                    auto cancelled = std::move(*writer.handler);
                    writer.handler.reset();
                    detail::postCompletion(std::move(cancelled), writer.home, std::make_exception_ptr(Cancelled{}));
                }
            }
        });
    }
    if (!m_holdWrites)
        finishWrite();
}

void FakeWebSocket::releaseWrite()
{
    // Throws rather than ignoring the call, so a test that expected a held write learns that there
    // was none.
    if (m_writes.empty())
        throw std::logic_error{"no write on the wire"};
    finishWrite();
}

// Ends the oldest write. The queue must not be empty: startWrite has just added an entry, and
// releaseWrite checks first.
void FakeWebSocket::finishWrite()
{
    auto writer = std::move(m_writes.front());
    m_writes.pop_front();
    // An empty handler means the write was cancelled and has already been completed with
    // Cancelled; a handler may be completed only once.
    if (!writer.handler)
        return;
    asio::get_associated_cancellation_slot(*writer.handler).clear();
    const auto failure
        = writer.failure ? transportFailure(*writer.failure, "scripted write failure") : std::exception_ptr{};
    detail::postCompletion(std::move(*writer.handler), writer.home, failure);
}

void FakeWebSocket::close(int code) noexcept
{
    // Repeated calls are counted, but the first one fixes the close code.
    ++m_closeCalls;
    if (m_closed)
        return;
    m_closed = true;
    // Must be cleared before deliver runs, or a waiting read would find an open socket with
    // nothing queued and go on waiting. Held writes are not touched here; they still end through
    // releaseWrite.
    m_open = false;
    m_closeCode = code;
    deliver(); // a waiting read fails
}

} // namespace velmora

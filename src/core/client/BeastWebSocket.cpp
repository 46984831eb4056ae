/*
 * Runs one client WebSocket connection as a state machine on a strand: open connects and upgrades
 * it, read and write exchange whole messages, and close ends it. The public coroutines pass their
 * completion handlers to start methods, which store them as waiters and later complete them on the
 * caller's executor. Stream operations report back through callbacks that settle the waiting
 * caller and start the next step. One read and one write are in flight at most; further writes
 * queue, while a second waiting reader is refused. Coroutines calling open, read or write must run
 * on executor(), which the start methods assert; close posts itself there.
 */
#include "client/BeastWebSocket.h"

#include <cassert>
#include <cstdint>
#include <exception>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "client/BeastHttpTransport.h"
#include "client/BeastWebSocketStream.h"
#include "client/HttpTransport.h"
#include "client/WebSocketConnection.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Kind = TransportError::Kind;
using Strand = asio::strand<asio::any_io_executor>;

// Network errors are returned as a tuple element, which lets checkOpening name a timeout or close
// before the raw error is considered.
const auto kTuple = asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{});

// How long the closing handshake may take before the connection is simply cut.
constexpr auto kCloseGrace = std::chrono::seconds{5};
// Incoming messages are read in pieces of at most this size, so that an oversized one is
// noticed after at most one piece past the limit.
constexpr std::size_t kReadPiece = 16 * 1024;

// Builds the exception without throwing it, since callbacks hand errors to a waiter's handler
// instead of unwinding.
std::exception_ptr failure(Kind kind, const std::string& what)
{
    return std::make_exception_ptr(TransportError{kind, what});
}

// A Beast WebSocket over plain TCP ("ws", loopback only by the endpoint rule) or TLS
// ("wss"). Everything runs on its strand; the Beast operations are started without the
// callers' cancellation slots, because Beast answers a cancelled read or write by tearing
// the whole stream down, and a stream whose receive was given up must still be able to
// send its cancel frame. Callers wait as "waiters" that can be cancelled on their own.
class BeastWebSocket final : public WebSocketConnection, public std::enable_shared_from_this<BeastWebSocket> {
public:
    // The tls function is called only for "wss" and only when makeStream is empty. An empty online
    // function counts as being online. A makeStream that is set replaces name resolution,
    // connecting and the TLS handshake.
    BeastWebSocket(asio::any_io_executor background, std::function<std::shared_ptr<ssl::context>()> tls,
        std::chrono::milliseconds connectTimeout, std::function<bool()> online, boost::urls::url url,
        BeastWebSocketStreamMaker makeStream = {})
        : m_strand(asio::make_strand(std::move(background))), m_tls(std::move(tls)), m_connectTimeout(connectTimeout),
          m_online(std::move(online)), m_url(std::move(url)), m_timer(m_strand), m_makeStream(std::move(makeStream))
    {
    }

    // The callbacks of reads, writes, closing and opening hold a shared_ptr to this object, so the
    // destructor runs only once none of them is outstanding.
    ~BeastWebSocket() override { cutConnection(); }

    [[nodiscard]] asio::any_io_executor executor() const override { return m_strand; }

    Awaitable<void> open() override
    {
        // The caller's own executor is remembered so that its completion is posted there.
        const auto home = co_await asio::this_coro::executor;
        const auto initiation
            = [self = shared_from_this(), home](VoidHandler handler) { self->startOpen(std::move(handler), home); };
        auto token = detail::awaitableToken();
        co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>, void(std::exception_ptr)>(
            initiation, token);
    }

    Awaitable<WebSocketMessage> read(std::size_t maxBytes) override
    {
        const auto home = co_await asio::this_coro::executor;
        const auto initiation = [self = shared_from_this(), home, maxBytes](
                                    ReadHandler handler) { self->startRead(std::move(handler), home, maxBytes); };
        auto token = detail::awaitableToken();
        co_return co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
            void(std::exception_ptr, WebSocketMessage)>(initiation, token);
    }

    Awaitable<void> write(WebSocketMessage message) override
    {
        const auto home = co_await asio::this_coro::executor;
        // The message travels as an argument of the initiation and not in the capture, so it can
        // be moved all the way into the queue.
        const auto initiation = [self = shared_from_this(), home](VoidHandler handler, WebSocketMessage message) {
            self->startWrite(std::move(handler), home, std::move(message));
        };
        auto token = detail::awaitableToken();
        co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>, void(std::exception_ptr)>(
            initiation, token, std::move(message));
    }

    void close(int code) noexcept override
    {
        // Posted even when the caller is already on the strand, so requestClose never runs in the
        // middle of another step.
        asio::post(m_strand, [self = shared_from_this(), code] { self->requestClose(code); });
    }

private:
    using VoidHandler = asio::any_completion_handler<void(std::exception_ptr)>;
    using ReadHandler = asio::any_completion_handler<void(std::exception_ptr, WebSocketMessage)>;

    // Moves forward only. An opening that fails goes straight to closed, and so does a close
    // before the opening. A failed read leaves the status at open; m_readFailure records it
    // instead.
    enum class Status { unopened, opening, open, closing, closed };

    // The id ties a cancellation to one waiter. If read 1 has completed and read 2 is waiting, a
    // late cancellation for id 1 finds id 2 and does nothing.
    struct Waiter {
        std::uint64_t id = 0;
        asio::any_io_executor home;
    };
    struct PendingRead : Waiter {
        ReadHandler handler;
    };
    // Owns the payload that the stream reads from while sending, so an entry on the wire has to
    // outlive its caller's interest in it.
    struct PendingWrite : Waiter {
        std::optional<VoidHandler> handler; // empty once its caller stopped waiting
        WebSocketMessage message;
    };
    struct ReadOutcome {
        std::exception_ptr error;
        WebSocketMessage message;
    };

    [[nodiscard]] bool onStrand() const { return m_strand.running_in_this_thread(); }

    // Ends the TCP connection under whatever runs on it; every pending operation fails.
    void cutConnection() noexcept
    {
        // The close error is dropped, as there is nothing left to do with the connection. m_stream
        // is still null until the opening has made it.
        boost::system::error_code ignored;
        if (m_stream)
            m_stream->tcp().close(ignored);
    }

    // Cancellation of a waiter arrives on the waiter's own executor, which is our strand.
    template <typename Handler, typename Cancel> void onCancel(Handler& handler, Cancel cancel)
    {
        // A caller without cancellation support has no connected slot and simply waits to the end.
        // The kind of cancellation asked for makes no difference.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([cancel = std::move(cancel)](asio::cancellation_type) mutable { cancel(); });
    }

    // --- open -----------------------------------------------------------------------

    void startOpen(VoidHandler handler, asio::any_io_executor home)
    {
        assert(onStrand());
        // An open after an early close is refused here too, because close has already moved the
        // status on to closed.
        if (m_status != Status::unopened) {
            detail::postCompletion(std::move(handler), home, failure(Kind::other, "WebSocket opened twice"));
            return;
        }
        m_status = Status::opening;
        m_openWaiter.emplace(std::move(handler));
        m_openHome = home;
        onCancel(*m_openWaiter, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->abandonOpen();
        });
        // runOpen uses the plain this pointer; the shared_ptr in the completion handler keeps the
        // object alive until the coroutine has ended.
        asio::co_spawn(m_strand, runOpen(),
            [self = shared_from_this()](std::exception_ptr error) { self->finishOpen(std::move(error)); });
    }

    // Releases the caller at once, while runOpen goes on until its next check throws. finishOpen
    // then finds no waiter and just closes up. The slot is not cleared here because this runs
    // inside the slot's own handler, which clearing would destroy.
    void abandonOpen()
    {
        if (!m_openWaiter)
            return;
        auto handler = std::move(*m_openWaiter);
        m_openWaiter.reset();
        detail::postCompletion(std::move(handler), m_openHome, std::make_exception_ptr(Cancelled{}));
        m_closeRequested = true; // nothing of it is to be used any more
        cutConnection();
    }

    void finishOpen(std::exception_ptr error)
    {
        m_timer.cancel();
        // Catches a close or an abandoned open that came after the last checkOpening: the upgrade
        // succeeded, but the connection must not be reported as open.
        if (!error && m_closeRequested)
            error = failure(Kind::connectionLost, "WebSocket closed while opening");
        if (error) {
            m_status = Status::closed;
            cutConnection();
        } else {
            m_status = Status::open;
        }
        if (m_openWaiter) {
            auto handler = std::move(*m_openWaiter);
            m_openWaiter.reset();
            // Detaches the cancellation before completing, so a late one cannot reach back into
            // this object.
            asio::get_associated_cancellation_slot(handler).clear();
            detail::postCompletion(std::move(handler), m_openHome, std::move(error));
        }
    }

    // Asks whether the machine is online at the moment of failure, so that the answer can enter
    // the classification of the error.
    [[noreturn]] void fail(TransferPhase phase, const std::string& what, const boost::system::error_code& error) const
    {
        throw TransportError{
            classifyTransportError(phase, error, m_online ? m_online() : true), what + ": " + error.message()};
    }

    // After every wait of the opening: the watchdog or an abandoned open cut it short.
    void checkOpening() const
    {
        // Runs before the operation's own error is examined, since cutting the connection makes
        // that operation fail with a less telling one. A timeout takes precedence over a close
        // when both have happened.
        if (m_timedOut)
            throw TransportError{Kind::timedOut, "WebSocket opening timed out"};
        if (m_closeRequested)
            throw TransportError{Kind::connectionLost, "WebSocket closed while opening"};
    }

    Awaitable<void> runOpen()
    {
        const bool secure = m_url.scheme() == "wss";
        if (!secure && m_url.scheme() != "ws")
            throw TransportError{Kind::other, "unsupported scheme " + std::string{m_url.scheme()}};
        const auto host = std::string{m_url.host_address()}; // IPv6 without brackets
        const auto port = m_url.has_port() && !m_url.port().empty() ? std::string{m_url.port()}
                                                                    : std::string{secure ? "443" : "80"};
        // One deadline for the entire opening. It is not armed again between resolving,
        // connecting, the TLS handshake and the upgrade.
        m_timer.expires_after(m_connectTimeout);
        m_timer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            const auto self = weak.lock();
            // An expiry that was queued just as the opening ended finds another status and must
            // leave the connection alone.
            if (error || !self || self->m_status != Status::opening)
                return;
            self->m_timedOut = true;
            self->cutConnection();
        });

        if (m_makeStream) {
            m_stream = m_makeStream(m_strand);
            co_await upgrade();
            co_return;
        }
        tcp::resolver resolver{m_strand};
        auto [resolveError, endpoints]
            = co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service, kTuple);
        checkOpening();
        if (resolveError)
            fail(TransferPhase::resolve, "resolve " + host, resolveError);

        if (secure) {
            // Fetched only now, so a "ws" connection never asks for a TLS context. The member
            // keeps it alive for the stream.
            m_tlsContext = m_tls();
            m_stream = makeSecureWebSocketStream(m_strand, *m_tlsContext);
        } else {
            m_stream = makePlainWebSocketStream(m_strand);
        }
        // Works on the TCP socket beneath the stream, so the plain and TLS cases share this step;
        // TLS then starts on the connected socket.
        co_await connect(m_stream->tcp(), endpoints);
        if (secure) {
            // The flag tells the handshake whether the host is a name or an IP literal.
            const auto error = co_await m_stream->handshakeTls(host, m_url.host_type() == boost::urls::host_type::name);
            checkOpening();
            if (error)
                fail(TransferPhase::handshake, "TLS handshake", error);
        }
        co_await upgrade();
    }

    Awaitable<void> connect(tcp::socket& socket, const tcp::resolver::results_type& endpoints)
    {
        // Tries the resolved endpoints in turn until one accepts; the error is set only if none
        // did.
        auto [error, connected] = co_await asio::async_connect(socket, endpoints, kTuple);
        checkOpening();
        if (error)
            fail(TransferPhase::connect, "connect", error);
        // The stream's last frames (the end of the audio, the receipt) are small: sent at
        // once rather than held back for more bytes.
        boost::system::error_code ignored;
        // A refusal of the option is ignored, because the connection works without it, only with
        // possible delays.
        socket.set_option(tcp::no_delay{true}, ignored);
    }

    Awaitable<void> upgrade()
    {
        auto target = std::string{m_url.encoded_path()};
        if (target.empty())
            target = "/";
        const auto hostHeader = m_url.has_port() && m_url.port().empty() ? std::string{m_url.encoded_host()}
                                                                         : std::string{m_url.encoded_host_and_port()};
        const auto error = co_await m_stream->upgrade(hostHeader, target);
        checkOpening();
        if (error)
            fail(TransferPhase::transfer, "WebSocket upgrade", error);
    }

    // --- read -----------------------------------------------------------------------

    void startRead(ReadHandler handler, asio::any_io_executor home, std::size_t maxBytes)
    {
        assert(onStrand());
        // m_reader has room for one caller. The newcomer is the one that fails; the reader already
        // waiting is not disturbed.
        if (m_reader) {
            detail::postCompletion(
                std::move(handler), home, failure(Kind::other, "a second WebSocket read"), WebSocketMessage{});
            return;
        }
        // Comes before the failure and status checks, so a message that arrived for a cancelled
        // reader is still handed out after the connection has closed.
        if (m_unclaimed) {
            auto outcome = std::move(*m_unclaimed);
            m_unclaimed.reset();
            detail::postCompletion(std::move(handler), home, outcome.error, std::move(outcome.message));
            return;
        }
        if (m_readFailure || m_status != Status::open) {
            // A recorded failure is the most exact reason and wins. Otherwise the status separates
            // a read made too early from one made after closing.
            const auto error = m_readFailure ? m_readFailure
                : m_status == Status::unopened || m_status == Status::opening
                ? failure(Kind::other, "WebSocket not open")
                : failure(Kind::connectionLost, "WebSocket closed");
            detail::postCompletion(std::move(handler), home, error, WebSocketMessage{});
            return;
        }
        const auto id = ++m_nextWaiter;
        m_reader.emplace(PendingRead{{id, home}, std::move(handler)});
        onCancel(m_reader->handler, [weak = weak_from_this(), id] {
            const auto self = weak.lock();
            if (!self || !self->m_reader || self->m_reader->id != id)
                return;
            // Only the waiter is withdrawn. The stream's read goes on, and its result goes to the
            // next reader or into m_unclaimed.
            auto reader = std::move(*self->m_reader);
            self->m_reader.reset();
            detail::postCompletion(
                std::move(reader.handler), reader.home, std::make_exception_ptr(Cancelled{}), WebSocketMessage{});
        });
        // After a cancelled read the stream may still be reading. The new caller then just waits
        // for that result, and the limit set when that read began stays in force.
        if (!m_reading) {
            m_readLimit = maxBytes;
            readPiece();
        }
    }

    void readPiece()
    {
        m_reading = true;
        // At most one byte past the limit: enough to know it was passed.
        const auto room = m_readLimit + 1 - m_readBuffer.size();
        // room is at least 1, because onReadPiece stops as soon as the buffer exceeds the limit.
        // With a limit of 20000 the first request is for 16384 bytes; if it is filled, the next
        // asks for 20001 - 16384 = 3617, and the last of those bytes would prove the message too
        // long.
        m_stream->readSome(m_readBuffer, std::min(kReadPiece, room),
            [self = shared_from_this()](const boost::system::error_code& error) { self->onReadPiece(error); });
    }

    void onReadPiece(const boost::system::error_code& error)
    {
        // Pieces of an unfinished message are thrown away with the error, so a partial message is
        // never delivered.
        if (error) {
            m_reading = false;
            m_readBuffer.clear();
            m_readFailure = readError(error);
            deliver({m_readFailure, {}});
            return;
        }
        // Tested before isMessageDone, so a message that ends just past the limit is refused as
        // well. One of exactly m_readLimit bytes passes.
        if (m_readBuffer.size() > m_readLimit) {
            // The rest of the message is never read: the stream cannot go on after it.
            m_reading = false;
            m_readBuffer.clear();
            m_readFailure
                = failure(Kind::replyTooLarge, "WebSocket message over " + std::to_string(m_readLimit) + " bytes");
            deliver({m_readFailure, {}});
            return;
        }
        // The buffer keeps what it has, and the next piece is appended to it.
        if (!m_stream->isMessageDone()) {
            readPiece();
            return;
        }
        m_reading = false;
        const bool text = m_stream->gotText();
        auto message = WebSocketMessage{.kind = text ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary,
            .payload = beast::buffers_to_string(m_readBuffer.data())};
        // Cleared once the payload has been copied out. The limit is measured by the buffer's
        // size, so leftovers would count against the next message.
        m_readBuffer.clear();
        // Beast checks UTF-8 only as it copies payload, so a message ended by an empty
        // fragment passes unchecked: the whole text is checked here once more.
        if (text && !isValidUtf8(message.payload)) {
            // Recorded as well as delivered, so later reads fail in the same way even though the
            // connection may still be up.
            m_readFailure = failure(Kind::malformedReply, "WebSocket text message is not UTF-8");
            deliver({m_readFailure, {}});
            return;
        }
        deliver({nullptr, std::move(message)});
    }

    std::exception_ptr readError(const boost::system::error_code& error)
    {
        // The order matters. The peer's close is reported with its code even if this side was
        // closing too; after that, a close requested here explains whatever other error it caused.
        if (error == websocket::error::closed) {
            const auto code = std::to_string(m_stream->closeCode());
            return failure(Kind::connectionLost, "the peer closed the WebSocket with code " + code);
        }
        if (m_closeRequested)
            return failure(Kind::connectionLost, "WebSocket closed");
        // A frame that breaks the WebSocket protocol itself (bad opcode, text that is not
        // UTF-8, a control frame too long): what arrived cannot be read.
        if (error.category() == websocket::make_error_code(websocket::error::closed).category())
            return failure(Kind::malformedReply, "WebSocket protocol: " + error.message());
        // What remains is a failure of the connection beneath the WebSocket, classified like one
        // during a transfer.
        return failure(classifyTransportError(TransferPhase::transfer, error, m_online ? m_online() : true),
            "WebSocket receive: " + error.message());
    }

    // A message or failure that nobody waits for any more is kept for the next read.
    void deliver(ReadOutcome outcome)
    {
        if (!m_reader) {
            // Holds one outcome at most: no further read starts until startRead is called, and
            // that empties this first.
            m_unclaimed = std::move(outcome);
            return;
        }
        auto reader = std::move(*m_reader);
        m_reader.reset();
        // The caller is being answered, so a cancellation arriving from now on must find nothing
        // to call.
        asio::get_associated_cancellation_slot(reader.handler).clear();
        detail::postCompletion(std::move(reader.handler), reader.home, outcome.error, std::move(outcome.message));
    }

    // --- write ----------------------------------------------------------------------

    void startWrite(VoidHandler handler, asio::any_io_executor home, WebSocketMessage message)
    {
        assert(onStrand());
        // m_closeRequested is checked as well because the status stays open while a close waits
        // for the write on the wire. A message queued in that interval would hold up the close.
        if (m_status != Status::open || m_closeRequested) {
            const auto error = m_status == Status::unopened || m_status == Status::opening
                ? failure(Kind::other, "WebSocket not open")
                : failure(Kind::connectionLost, "WebSocket closed");
            detail::postCompletion(std::move(handler), home, error);
            return;
        }
        const auto id = ++m_nextWaiter;
        // The reference stays valid because list elements do not move. The cancellation is
        // attached before pumpWrites, so a message that goes out at once can be given up too.
        auto& pending = m_writes.emplace_back(PendingWrite{{id, home}, std::move(handler), std::move(message)});
        onCancel(*pending.handler, [weak = weak_from_this(), id] {
            if (const auto self = weak.lock())
                self->abandonWrite(id);
        });
        pumpWrites();
    }

    // Completes the caller with Cancelled whether or not its message has started. A queued message
    // is dropped unsent; one on the wire stays in the list without a handler until onWritten
    // removes it.
    void abandonWrite(std::uint64_t id)
    {
        for (auto it = m_writes.begin(); it != m_writes.end(); ++it) {
            if (it->id != id || !it->handler)
                continue;
            auto handler = std::move(*it->handler);
            it->handler.reset();
            // Copied out first, because the erase below may destroy the entry before the handler
            // is posted.
            const auto home = it->home;
            // A message on the wire is finished: half a frame would break the stream.
            if (!(m_writing && it == m_writes.begin()))
                m_writes.erase(it);
            detail::postCompletion(std::move(handler), home, std::make_exception_ptr(Cancelled{}));
            return;
        }
    }

    void pumpWrites()
    {
        // A WebSocket stream allows one write at a time. startWrite and onWritten both call this,
        // and the flag keeps a second write from starting.
        if (m_writing || m_writes.empty())
            return;
        m_writing = true;
        auto& front = m_writes.front();
        // The buffer only points into the front entry's payload, so that entry must stay in place
        // until onWritten runs.
        m_stream->write(front.message.kind == WebSocketMessage::Kind::text, asio::buffer(front.message.payload),
            [self = shared_from_this()](const boost::system::error_code& error) { self->onWritten(error); });
    }

    void onWritten(const boost::system::error_code& error)
    {
        m_writing = false;
        // The entry is taken out whether or not the send succeeded; its payload is no longer
        // needed by the stream.
        auto written = std::move(m_writes.front());
        m_writes.pop_front();
        // Without a handler the caller has already been told Cancelled, and the result is dropped.
        if (written.handler) {
            asio::get_associated_cancellation_slot(*written.handler).clear();
            const auto outcome = error
                ? failure(classifyTransportError(TransferPhase::transfer, error, m_online ? m_online() : true),
                    "WebSocket send: " + error.message())
                : std::exception_ptr{};
            detail::postCompletion(std::move(*written.handler), written.home, outcome);
        }
        // Carries out a close that requestClose put off because this write was on the wire. The
        // queue is empty by now: the waiting writes were failed then, and startWrite has refused
        // new ones since.
        if (m_closeRequested && m_status == Status::open) {
            beginClose();
            return;
        }
        pumpWrites();
    }

    void failQueuedWrites()
    {
        for (auto it = m_writes.begin(); it != m_writes.end();) {
            // The front entry is still being sent and is left for onWritten. With three messages
            // queued and the first on the wire, the second and third fail here and the first
            // reports its real result.
            if (m_writing && it == m_writes.begin()) {
                ++it;
                continue;
            }
            if (it->handler) {
                asio::get_associated_cancellation_slot(*it->handler).clear();
                detail::postCompletion(
                    std::move(*it->handler), it->home, failure(Kind::connectionLost, "WebSocket closed"));
            }
            // erase returns the next entry, so the loop advances without touching the removed one.
            it = m_writes.erase(it);
        }
    }

    // --- close ----------------------------------------------------------------------

    void requestClose(int code)
    {
        // The first close decides the code; later calls change nothing. An abandoned open has set
        // the flag too, so a close after it returns here.
        if (m_closeRequested)
            return;
        m_closeRequested = true;
        m_closeCode = code;
        switch (m_status) {
        case Status::unopened:
            // There is no connection to end, but a later open must be refused.
            m_status = Status::closed;
            return;
        case Status::opening:
            cutConnection(); // the open fails and says so
            return;
        case Status::open:
            // Messages not yet started are given up rather than sent ahead of the close frame.
            failQueuedWrites();
            if (!m_writing) // Beast sends the close frame only after the write on the wire
                beginClose();
            return;
        case Status::closing:
        case Status::closed:
            return;
        }
    }

    void beginClose()
    {
        m_status = Status::closing;
        // The timer is free for this second use, since finishOpen cancelled the opening's
        // deadline.
        m_timer.expires_after(kCloseGrace);
        m_timer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            // If the peer does not answer within the grace period, cutting the connection makes
            // the pending close fail, and its callback below then finishes the job.
            if (const auto self = weak.lock(); self && !error)
                self->cutConnection();
        });
        m_stream->close(
            static_cast<std::uint16_t>(m_closeCode), [self = shared_from_this()](const boost::system::error_code&) {
                // Reached after success and failure alike, so the connection ends up closed either
                // way. A waiting reader is not completed here: its read fails when the connection
                // goes, and onReadPiece passes that on.
                self->m_status = Status::closed;
                self->m_timer.cancel();
                self->cutConnection();
            });
    }

    // Declared first because m_timer is constructed from it.
    Strand m_strand;
    std::function<std::shared_ptr<ssl::context>()> m_tls;
    std::shared_ptr<ssl::context> m_tlsContext; // outlives m_stream, which refers to it
    std::chrono::milliseconds m_connectTimeout;
    std::function<bool()> m_online;
    boost::urls::url m_url;
    asio::steady_timer m_timer; // the opening's deadline, then the closing's grace
    BeastWebSocketStreamMaker m_makeStream; // a stream already connected, or none

    std::unique_ptr<BeastWebSocketStream> m_stream; // made by the opening
    Status m_status = Status::unopened;
    bool m_timedOut = false;
    bool m_closeRequested = false;
    int m_closeCode = 1000;

    // Empty once the caller has been answered, either by finishOpen or by abandonOpen; whichever
    // comes second finds nothing to complete.
    std::optional<VoidHandler> m_openWaiter;
    asio::any_io_executor m_openHome;

    // Shared by reads and writes and incremented before use, so ids start at 1 and none is given
    // out twice.
    std::uint64_t m_nextWaiter = 0;
    // The caller waiting for a message, which is separate from m_reading: after a cancellation a
    // read can be in flight with nobody here.
    std::optional<PendingRead> m_reader;
    bool m_reading = false; // a Beast read is in flight
    std::size_t m_readLimit = 0;
    beast::flat_buffer m_readBuffer;
    std::optional<ReadOutcome> m_unclaimed;
    std::exception_ptr m_readFailure; // once reading failed, it fails for good

    std::list<PendingWrite> m_writes; // a list: the message on the wire must not move
    bool m_writing = false;
};

} // namespace

// The object has to be owned by a shared_ptr from the start, as its methods call shared_from_this.
// Nothing connects until open is called.
std::shared_ptr<WebSocketConnection> makeBeastWebSocket(asio::any_io_executor background,
    std::function<std::shared_ptr<asio::ssl::context>()> tls, std::chrono::milliseconds connectTimeout,
    std::function<bool()> online, boost::urls::url url)
{
    return std::make_shared<BeastWebSocket>(
        std::move(background), std::move(tls), connectTimeout, std::move(online), std::move(url));
}

// Passing no tls function works because a makeStream that is set ends runOpen's path before TLS is
// reached, so makeStream must not be empty for a "wss" URL. The URL still needs the scheme "ws" or
// "wss", and it supplies the Host header and the target of the upgrade.
std::shared_ptr<WebSocketConnection> makeBeastWebSocketOver(asio::any_io_executor background,
    BeastWebSocketStreamMaker makeStream, std::chrono::milliseconds connectTimeout, boost::urls::url url)
{
    return std::make_shared<BeastWebSocket>(
        std::move(background), nullptr, connectTimeout, nullptr, std::move(url), std::move(makeStream));
}

} // namespace velmora

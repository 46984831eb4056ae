/*
 * Carries one voice task over a WebSocket, with audio as binary frames and control messages as
 * JSON text. Each public operation moves its work to the socket's executor, where a method ending
 * in Here does it; the protocol state, the one-time token and the closed flag are used only there
 * once the object is built. connect() comes first, since it opens the socket and sends the token.
 * Incoming text frames pass through the protocol state, which turns them into updates. A failed
 * receive, cancel() and close() all end the stream, but a receive whose caller merely stopped
 * waiting does not.
 */
#include "client/ConsumerVoiceConnection.h"

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client/ConsumerServiceClient.h"
#include "client/HttpTransport.h"
#include "client/WebSocketConnection.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"
#include "runtime/RunOn.h"
#include "runtime/Task.h"
#include "support/JsonFields.h"
#include "support/Log.h"

namespace velmora {

namespace {

using Kind = ConsumerServiceError::Kind;

// A failed receive as the caller sees it: the protocol's own error, a message the
// WebSocket could not take (too long, not a valid frame) as a protocol violation, and any
// other transport failure as network.
ConsumerServiceError receiveFailure(const std::exception_ptr& failure)
{
    // An exception_ptr cannot be inspected directly, so it is thrown again and sorted by the catch
    // clauses.
    try {
        std::rethrow_exception(failure);
    } catch (const ConsumerServiceError& error) {
        return error;
    } catch (const TransportError& error) {
        if (error.kind() == TransportError::Kind::replyTooLarge || error.kind() == TransportError::Kind::malformedReply)
            return ConsumerServiceError{Kind::invalidResponse};
        return ConsumerServiceError{Kind::network};
    } catch (...) {
        return ConsumerServiceError{Kind::network};
    }
}

// Gives the text for the log only; the caller gets the error made by receiveFailure. The text is
// copied into the returned string, so it does not depend on the exception staying alive.
std::string describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown failure";
    }
}

WebSocketMessage textFrame(std::string payload)
{
    return WebSocketMessage{.kind = WebSocketMessage::Kind::text, .payload = std::move(payload)};
}

} // namespace

ConsumerVoiceConnection::ConsumerVoiceConnection(
    std::shared_ptr<WebSocketConnection> socket, VoiceProtocolState state, std::string streamToken)
    : m_socket(std::move(socket)), m_state(std::move(state)), m_token(std::move(streamToken))
{
}

ConsumerVoiceConnection::~ConsumerVoiceConnection()
{
    // Called directly and not through runOn as in close(), because shared_from_this() no longer
    // works once destruction has begun.
    m_socket->close(kNormalClosure); // a stream already closed stays as it ended
}

Awaitable<void> ConsumerVoiceConnection::connect()
{
    // connectHere is a coroutine that reaches its members through this. The captured self keeps
    // the connection alive meanwhile, so work must outlive the awaited operation.
    const std::function<Awaitable<void>()> work = [self = shared_from_this()] { return self->connectHere(); };
    co_await runOn(m_socket->executor(), work);
}

Awaitable<std::optional<VoiceUpdate>> ConsumerVoiceConnection::receive()
{
    const std::function<Awaitable<std::optional<VoiceUpdate>>()> work
        = [self = shared_from_this()] { return self->receiveHere(); };
    co_return co_await runOn(m_socket->executor(), work);
}

Awaitable<void> ConsumerVoiceConnection::sendAudio(AudioChunk chunk)
{
    // The chunk is moved into work and copied again into sendAudioHere, whose by-value parameter
    // lives in its own coroutine frame.
    const std::function<Awaitable<void>()> work
        = [self = shared_from_this(), chunk = std::move(chunk)] { return self->sendAudioHere(chunk); };
    co_await runOn(m_socket->executor(), work);
}

Awaitable<void> ConsumerVoiceConnection::finish()
{
    const std::function<Awaitable<void>()> work = [self = shared_from_this()] { return self->finishHere(); };
    co_await runOn(m_socket->executor(), work);
}

Awaitable<void> ConsumerVoiceConnection::confirmDelivery(std::string deliveryId)
{
    const std::function<Awaitable<void>()> work = [self = shared_from_this(), deliveryId = std::move(deliveryId)] {
        return self->confirmDeliveryHere(deliveryId);
    };
    co_await runOn(m_socket->executor(), work);
}

Awaitable<void> ConsumerVoiceConnection::cancel()
{
    const std::function<Awaitable<void>()> work = [self = shared_from_this()] { return self->cancelHere(); };
    co_await runOn(m_socket->executor(), work);
}

Awaitable<void> ConsumerVoiceConnection::close()
{
    // closeHere is an ordinary function, so the lambda itself becomes the coroutine. Its captures
    // stay in the lambda object and not in the coroutine frame, which is another reason to keep
    // work alive until the await is over.
    const std::function<Awaitable<void>()> work = [self = shared_from_this()]() -> Awaitable<void> {
        self->closeHere();
        co_return;
    };
    co_await runOn(m_socket->executor(), work);
}

// --- on the strand ------------------------------------------------------------------

Awaitable<void> ConsumerVoiceConnection::connectHere()
{
    // The token serves one attempt. A second connect() finds none and fails with invalidSession,
    // as does a connect() after cancel() or after a failed receive.
    if (!m_token)
        throw ConsumerServiceError{Kind::invalidSession};
    // Taken out before the first suspension, so another connect() that runs while open() is
    // pending cannot use it too. A failed open() spends it as well.
    const auto token = std::exchange(m_token, std::nullopt);
    auto frame = JsonObject{}.set("type", "authenticate").set("streamToken", *token).encode();
    // The socket must be open before anything is written, and the authenticate frame follows at
    // once.
    co_await m_socket->open();
    co_await sendControl(std::move(frame));
}

Awaitable<std::optional<VoiceUpdate>> ConsumerVoiceConnection::receiveHere()
{
    WebSocketMessage message;
    try {
        message = co_await m_socket->read(VoiceProtocolState::kMaxFrameBytes);
    } catch (...) {
        const auto failure = std::current_exception();
        // The caller stopped waiting; the frame on its way stays for the next receive.
        if (isCancellation(failure))
            throw Cancelled{};
        // The stream is ended before the error is thrown, so a caller that sees the failure
        // already has a closed connection. The log gets the original text and the caller the
        // translated kind.
        endAfterFailedReceive(describe(failure));
        throw receiveFailure(failure);
    }
    // The service speaks in text frames only; binary is used solely for the audio sent to it.
    if (message.kind == WebSocketMessage::Kind::binary) {
        endAfterFailedReceive("a binary frame from the service");
        throw ConsumerServiceError{Kind::invalidResponse};
    }
    try {
        // Decides what a frame means, and whether it is allowed, from the state kept for this
        // task. An empty result is passed on to the caller as it is.
        co_return m_state.consume(message.payload);
    } catch (const ConsumerServiceError&) {
        endAfterFailedReceive("a frame the stream protocol does not allow");
        throw;
    }
}

void ConsumerVoiceConnection::endAfterFailedReceive(std::string_view reason)
{
    m_state.cancel();
    m_token.reset();
    if (!m_closedByUs) // after our own close the failure is only its echo
        logDefault(LogCategory::voice,
            "Voice stream of task " + m_state.taskID() + " ended on receive: " + std::string{reason});
    // Set after the test above, or the reason would never be logged. A later failed receive then
    // finds the flag set and logs nothing, so an ended stream is reported once.
    m_closedByUs = true;
    m_socket->close(kGoingAway);
}

Awaitable<void> ConsumerVoiceConnection::sendAudioHere(AudioChunk chunk)
{
    // The size is put to the protocol state before the bytes are copied into a frame, so a refused
    // chunk costs no copy and sends nothing.
    m_state.checkAudio(chunk.size());
    auto frame = WebSocketMessage{.kind = WebSocketMessage::Kind::binary, .payload = {chunk.begin(), chunk.end()}};
    co_await m_socket->write(std::move(frame));
}

Awaitable<void> ConsumerVoiceConnection::finishHere()
{
    // The state moves on before the frame is written. If the write then fails, the recording still
    // counts as finished on this side.
    m_state.finishRecording();
    auto frame = JsonObject{}.set("type", "finish").encode();
    co_await sendControl(std::move(frame));
}

Awaitable<void> ConsumerVoiceConnection::confirmDeliveryHere(std::string deliveryId)
{
    // Checked against the state first, so an identifier it refuses is never acknowledged to the
    // service.
    m_state.checkDelivery(deliveryId);
    auto frame = JsonObject{}.set("type", "ack").set("deliveryId", deliveryId).encode();
    co_await sendControl(std::move(frame));
}

Awaitable<void> ConsumerVoiceConnection::cancelHere()
{
    // State and token are dealt with before the write can suspend or fail, so the local side is
    // cancelled whatever becomes of the frame.
    m_state.cancel();
    m_token.reset();
    auto frame = JsonObject{}.set("type", "cancel").encode();
    try {
        co_await sendControl(std::move(frame));
    } catch (...) {
        // Cancelling never fails: a stream that cannot carry the frame is ended all the same.
    }
    // Outside the try block, so it runs whether or not the frame went out, and after the write so
    // that the frame has its chance first.
    closeHere();
}

void ConsumerVoiceConnection::closeHere()
{
    // Set before closing, so that a receive still waiting on the socket fails without being logged
    // as an unexpected end.
    m_closedByUs = true;
    m_socket->close(kNormalClosure);
}

Awaitable<void> ConsumerVoiceConnection::sendControl(std::string frame)
{
    auto message = textFrame(std::move(frame));
    co_await m_socket->write(std::move(message));
}

} // namespace velmora

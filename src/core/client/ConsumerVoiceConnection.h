#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/VoiceProtocolState.h"
#include "runtime/Asio.h"
#include "voice/VoiceChannel.h"

namespace velmora {

class WebSocketConnection;

// The voice stream of one voice task attempt: the client side of the stream protocol over
// one WebSocket, and the one VoiceChannel of the application. Made by
// ConsumerServiceClient::voiceConnection, already bound to the stream address; opened by
// `connect`; ended by `cancel`, `close` or a failed `receive`; never reopened.
//
// Serialised: every operation runs on the socket's strand, so its checks and state
// changes never interleave with another's; an operation waiting for the socket lets the
// others run, so `receive` waits for the next frame while `sendAudio` sends. Callers await
// from any executor (the UI executor) and resume there.
//
// Failures: ConsumerServiceError invalidResponse for every protocol violation, including
// a call the phase does not allow; invalidSession for a stream token already used;
// network for a transport failure while receiving. A failure while connecting or sending
// is the transport's TransportError, passed on unchanged. Cancelling an awaiting task ends
// that call with Cancelled and leaves the stream as it was (a frame already on its way is
// kept for the next `receive`; a send already on the wire completes).
//
// The stream token goes out once, in the first frame; it is never logged.
class ConsumerVoiceConnection final : public VoiceChannel,
                                      public std::enable_shared_from_this<ConsumerVoiceConnection> {
public:
    // Close codes: 1000 (normal) for `cancel` and `close`, 1001 (going away) after a
    // failed `receive`.
    static constexpr int kNormalClosure = 1000;
    static constexpr int kGoingAway = 1001;

    // `socket`: created, not opened. `state`: phase connecting, with the task's identifier
    // and attempt. `streamToken`: sent once by `connect`.
    ConsumerVoiceConnection(
        std::shared_ptr<WebSocketConnection> socket, VoiceProtocolState state, std::string streamToken);
    // Closes the socket with 1000 should nobody have ended the stream.
    ~ConsumerVoiceConnection() override;
    ConsumerVoiceConnection(const ConsumerVoiceConnection&) = delete;
    ConsumerVoiceConnection& operator=(const ConsumerVoiceConnection&) = delete;

    // Takes the stream token (a second call fails with invalidSession), opens the socket
    // and sends {"type":"authenticate","streamToken":…}.
    [[nodiscard]] Awaitable<void> connect() override;
    // The next update, or nothing for a frame the protocol ignores. A binary frame, a
    // frame the protocol refuses (one over 128,000 bytes included) or a failure of the
    // socket ends the stream: phase cancelled, token dropped, socket closed with 1001;
    // then it throws invalidResponse, or network for a transport failure.
    [[nodiscard]] Awaitable<std::optional<VoiceUpdate>> receive() override;
    // One binary frame, while recording only, of an even number of bytes from 2 to 32,000;
    // else invalidResponse, nothing sent. The phase is checked when the call starts.
    [[nodiscard]] Awaitable<void> sendAudio(AudioChunk chunk) override;
    // Phase recording to processing, then {"type":"finish"}; invalidResponse in any other
    // phase.
    [[nodiscard]] Awaitable<void> finish() override;
    // {"type":"ack","deliveryId":…} for the accepted result while its receipt is awaited;
    // else invalidResponse. The phase stays awaitingReceipt.
    [[nodiscard]] Awaitable<void> confirmDelivery(std::string deliveryId) override;
    // Phase cancelled, delivery and token dropped, {"type":"cancel"} sent (its failure
    // ignored), then the socket closed with 1000. Never fails.
    [[nodiscard]] Awaitable<void> cancel() override;
    // Closes the socket with 1000 without waiting for the peer; changes nothing else.
    [[nodiscard]] Awaitable<void> close() override;

    // The protocol state; read it on the socket's executor (a test's manual executor).
    [[nodiscard]] const VoiceProtocolState& stateForTesting() const noexcept { return m_state; }

private:
    Awaitable<void> connectHere();
    Awaitable<std::optional<VoiceUpdate>> receiveHere();
    Awaitable<void> sendAudioHere(AudioChunk chunk);
    Awaitable<void> finishHere();
    Awaitable<void> confirmDeliveryHere(std::string deliveryId);
    Awaitable<void> cancelHere();
    void closeHere();
    void endAfterFailedReceive(std::string_view reason);
    Awaitable<void> sendControl(std::string frame);

    std::shared_ptr<WebSocketConnection> m_socket;
    VoiceProtocolState m_state;
    std::optional<std::string> m_token;
    bool m_closedByUs = false;
};

} // namespace velmora

#pragma once

#include <optional>
#include <string>

#include "runtime/Asio.h"
#include "runtime/ChunkStream.h"
#include "voice/VoiceUpdate.h"

namespace velmora {

// One voice stream of one voice task attempt, as the voice session uses it. The
// implementation serialises its operations, but an operation waiting on the socket lets
// the others run: the session's receiving loop waits in `receive` while its sender is in
// `sendAudio`. Failures are ConsumerServiceError or the transport's own; cancelling the
// awaiting task ends the wait with Cancelled.
class VoiceChannel {
public:
    virtual ~VoiceChannel() = default;

    // Opens and authenticates the stream; the stream token is used once.
    virtual Awaitable<void> connect() = 0;
    // The next update, or nothing for a valid frame that is to be ignored. A failure ends
    // the stream.
    virtual Awaitable<std::optional<VoiceUpdate>> receive() = 0;
    // Sends one chunk of 16 kHz mono signed 16-bit PCM while recording.
    virtual Awaitable<void> sendAudio(AudioChunk chunk) = 0;
    // Tells the service that the audio has ended.
    virtual Awaitable<void> finish() = 0;
    // Acknowledges the result with the delivery identifier it came with.
    virtual Awaitable<void> confirmDelivery(std::string deliveryId) = 0;
    // Cancels the stream at the service and closes it. Never fails.
    virtual Awaitable<void> cancel() = 0;
    // Closes the stream without waiting for the peer. Never fails.
    virtual Awaitable<void> close() = 0;
};

} // namespace velmora

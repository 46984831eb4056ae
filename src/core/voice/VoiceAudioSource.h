#pragma once

#include <memory>

#include "runtime/Asio.h"
#include "runtime/ChunkStream.h"

namespace velmora {

// The microphone as the voice session uses it; the desktop's capture backend and the
// development fixture's source implement it. Called on the UI executor only.
class VoiceAudioSource {
public:
    virtual ~VoiceAudioSource() = default;

    // Whether the microphone may be used, asking the user where the desktop requires it.
    // Never fails; cancelling the awaiting task ends the wait with Cancelled.
    [[nodiscard]] virtual Awaitable<bool> authorize() = 0;

    // Starts capturing and returns the stream of chunks: 16 kHz mono signed 16-bit
    // little-endian PCM, an even number of bytes from 2 to 32,000 each, at most 512 chunks
    // buffered with the oldest kept. A chunk that finds the buffer full ends the stream
    // with MicrophoneError backpressure (the stream's overflow error); a broken capture
    // ends it with its MicrophoneError; `stop` ends it normally. Throws (MicrophoneError,
    // or the backend's own error) when capture cannot start. A new `start` ends the
    // previous run.
    [[nodiscard]] virtual std::shared_ptr<ChunkStream> start() = 0;

    // Stops capturing and ends the stream normally after the chunks already buffered.
    // Harmless when nothing runs.
    virtual void stop() noexcept = 0;
};

} // namespace velmora

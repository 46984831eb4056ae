#pragma once

#include <cstddef>
#include <exception>
#include <memory>

#include "runtime/ChunkStream.h"
#include "support/HeldCalls.h"
#include "voice/VoiceAudioSource.h"

namespace velmora::testing {

// A microphone driven by the test. `authorize` waits until the test answers it through
// `authorizations`; `start` makes a chunk stream with the microphone's overflow error
// (MicrophoneError backpressure) or throws the scripted error; `stop` ends the stream
// normally, as the real source does. The test plays the audio thread with `push` and
// breaks the capture with `breakCapture`. Used on the test's thread only.
class FakeVoiceAudioSource final : public VoiceAudioSource {
public:
    explicit FakeVoiceAudioSource(std::size_t capacity = ChunkStream::kDefaultCapacity) : m_capacity(capacity) { }

    [[nodiscard]] Awaitable<bool> authorize() override;
    [[nodiscard]] std::shared_ptr<ChunkStream> start() override;
    void stop() noexcept override;

    // Hands a chunk to the running stream; false when it was not taken (no run, the stream
    // ended, or the buffer was full, which ends the stream with backpressure).
    bool push(AudioChunk chunk);
    // Ends the running stream with `error`, as a capture that breaks.
    void breakCapture(std::exception_ptr error);
    // The next `start` throws `error`.
    void failNextStart(std::exception_ptr error) { m_startError = std::move(error); }

    [[nodiscard]] int starts() const noexcept { return m_starts; }
    [[nodiscard]] int stops() const noexcept { return m_stops; }
    [[nodiscard]] bool capturing() const { return m_stream && !m_stream->isEnded(); }

    HeldCalls<bool> authorizations{"authorize"};

private:
    std::size_t m_capacity;
    std::shared_ptr<ChunkStream> m_stream;
    std::exception_ptr m_startError;
    int m_starts = 0;
    int m_stops = 0;
};

} // namespace velmora::testing

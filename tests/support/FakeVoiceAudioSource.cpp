/*
 * Plays a microphone whose permission, audio and failures come from the test. A run lasts from
 * start to stop, breakCapture or an overflow; the stream object stays in m_stream after it ends,
 * and the next successful start replaces it.
 */
#include "support/FakeVoiceAudioSource.h"

#include <utility>

#include "voice/MicrophoneError.h"

namespace velmora::testing {

Awaitable<bool> FakeVoiceAudioSource::authorize()
{
    co_return co_await authorizations.hold();
}

std::shared_ptr<ChunkStream> FakeVoiceAudioSource::start()
{
    ++m_starts;
    stop();
    --m_stops; // the implicit stop of a new run is not one the coordinator asked for
    // The exchange clears the error, so one scripted failure affects one start. By now the
    // previous stream has been finished, and the attempt is counted in starts() even when it
    // throws.
    if (auto error = std::exchange(m_startError, nullptr))
        std::rethrow_exception(error);
    m_stream = std::make_shared<ChunkStream>(
        m_capacity, std::make_exception_ptr(MicrophoneError{MicrophoneError::Kind::backpressure}));
    return m_stream;
}

void FakeVoiceAudioSource::stop() noexcept
{
    // Counted even when no stream exists, so stops() tells how often stop was asked for, not how
    // many runs ended.
    ++m_stops;
    if (m_stream)
        m_stream->finish();
}

bool FakeVoiceAudioSource::push(AudioChunk chunk)
{
    return m_stream && m_stream->push(std::move(chunk));
}

void FakeVoiceAudioSource::breakCapture(std::exception_ptr error)
{
    if (m_stream)
        m_stream->finish(std::move(error));
}

} // namespace velmora::testing

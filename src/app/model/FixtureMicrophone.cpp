/*
 * Each start finishes the stream handed out before it and returns a new one that already holds a
 * single chunk of zeros.
 */
#include "app/model/FixtureMicrophone.h"

namespace velmora {

Awaitable<bool> FixtureMicrophone::authorize()
{
    co_return true;
}

std::shared_ptr<ChunkStream> FixtureMicrophone::start()
{
    stop();
    m_stream = std::make_shared<ChunkStream>(kCapacity);
    m_stream->push(AudioChunk(kChunkBytes, 0));
    return m_stream;
}

void FixtureMicrophone::stop() noexcept
{
    if (auto stream = std::exchange(m_stream, nullptr))
        stream->finish();
}

} // namespace velmora

#include "audio/AudioGatherer.h"

namespace velmora {

AudioGatherer::AudioGatherer(std::size_t frameBytes, std::size_t frames) : m_bufferBytes(frameBytes * frames)
{
    m_waiting.reserve(2 * m_bufferBytes);
}

void AudioGatherer::add(std::span<const std::byte> piece, const Deliver& deliver)
{
    if (piece.empty())
        return;
    if (m_waiting.empty() && piece.size() >= m_bufferBytes) {
        deliver(piece);
        return;
    }
    m_waiting.insert(m_waiting.end(), piece.begin(), piece.end());
    if (m_waiting.size() >= m_bufferBytes)
        flush(deliver);
}

void AudioGatherer::flush(const Deliver& deliver)
{
    if (m_waiting.empty())
        return;
    // Cleared before it is handed on: a deliver that throws still starts the next buffer afresh.
    const std::vector<std::byte> buffer = std::move(m_waiting);
    m_waiting.clear();
    m_waiting.reserve(2 * m_bufferBytes);
    deliver(buffer);
}

} // namespace velmora

/*
 * Counts samples under a mutex until a chunk with a non-zero byte arrives, then leaves the reading
 * as it is.
 */
#include "audio/InputSignal.h"

#include <algorithm>

namespace velmora {

void InputSignal::note(std::span<const std::uint8_t> chunk)
{
    {
        const std::lock_guard lock{m_mutex};
        if (m_reading.heard)
            return;
    }
    const bool nonZero = std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t byte) { return byte != 0; });
    const std::lock_guard lock{m_mutex};
    // Two bytes make one sample; the first chunk with sound is still counted.
    m_reading.samples += static_cast<std::int64_t>(chunk.size() / 2);
    if (nonZero)
        m_reading.heard = true;
}

InputSignal::Reading InputSignal::read() const
{
    const std::lock_guard lock{m_mutex};
    return m_reading;
}

} // namespace velmora

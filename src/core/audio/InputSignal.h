#pragma once

#include <cstdint>
#include <mutex>
#include <span>

namespace velmora {

// Whether a capture run has heard anything yet, shared between the audio thread (which
// notes every encoded chunk) and the silence watchdog on the UI executor.
class InputSignal {
public:
    struct Reading {
        bool heard = false; // some non-zero byte arrived
        std::int64_t samples = 0; // 16-bit samples counted until then
    };

    // Notes one encoded chunk. Once something was heard nothing more is counted; the scan
    // for a non-zero byte runs outside the lock so the watchdog never waits on it.
    void note(std::span<const std::uint8_t> chunk);
    [[nodiscard]] Reading read() const;

private:
    mutable std::mutex m_mutex;
    Reading m_reading;
};

} // namespace velmora

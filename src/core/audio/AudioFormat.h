#pragma once

#include <cstddef>

namespace velmora {

enum class SampleFormat { float32, int16 }; // native byte order, interleaved

// The shape of captured PCM: what one frame of interleaved samples holds.
struct AudioFormat {
    int sampleRate = 0; // frames a second
    int channels = 0;
    SampleFormat sampleFormat = SampleFormat::float32;

    [[nodiscard]] std::size_t bytesPerSample() const noexcept { return sampleFormat == SampleFormat::float32 ? 4 : 2; }
    [[nodiscard]] std::size_t bytesPerFrame() const noexcept
    {
        return channels > 0 ? bytesPerSample() * static_cast<std::size_t>(channels) : 0;
    }
    bool operator==(const AudioFormat&) const = default;
};

} // namespace velmora

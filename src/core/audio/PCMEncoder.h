#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/AudioFormat.h"

namespace velmora {

// Turns captured PCM of one input format into what the voice service takes: 16 kHz mono
// signed 16-bit little-endian samples. One encoder belongs to one capture run and keeps
// the resampler's state from buffer to buffer (the SoX resampler, libsoxr), so a recording
// converted in pieces equals the recording converted at once.
//
// Channels are always mixed here. An input of more than two float channels is mixed as
// the mean of the channels that carry anything in the buffer (a surround device with two
// live channels is not made quieter by four dead ones); every other input is mixed as the
// plain mean of its channels. A sample that is not a finite number counts as a live
// channel but adds 0, so it can never reach the resampler or an integer conversion.
class PCMEncoder {
public:
    static constexpr int kOutputRate = 16'000;

    // Throws MicrophoneError unavailable when the format has no positive rate or no
    // channel, or no resampler exists from its rate.
    explicit PCMEncoder(AudioFormat input);
    ~PCMEncoder();
    PCMEncoder(const PCMEncoder&) = delete;
    PCMEncoder& operator=(const PCMEncoder&) = delete;

    // One buffer of interleaved samples in the input format: its 16-bit samples, two bytes
    // a frame, possibly none (the resampler holds back a few frames). Throws MicrophoneError
    // conversion for a buffer that is not whole frames. Any thread; concurrent calls on
    // one encoder wait for each other.
    [[nodiscard]] std::vector<std::uint8_t> encode(std::span<const std::byte> interleaved);

    // Ends the recording: the samples the resampler still holds back (its filter's delay,
    // some tens of milliseconds), as 16-bit samples. Later buffers give nothing. Throws
    // MicrophoneError conversion.
    [[nodiscard]] std::vector<std::uint8_t> flush();

    [[nodiscard]] const AudioFormat& input() const noexcept { return m_input; }

    // A first guess at the room one buffer of `frames` needs in the output:
    // ceil(frames × 16,000 ÷ rate) + 32. Only a guess: the resampler works in blocks and
    // may release more than one buffer's share at once; `encode` makes room as it goes.
    [[nodiscard]] static std::size_t outputCapacity(std::size_t frames, int sampleRate) noexcept;

    // The loudness of 16-bit little-endian samples for the level display: min(7 × rms, 1),
    // 0 for fewer than two bytes; a trailing odd byte is ignored. Pure.
    [[nodiscard]] static float level(std::span<const std::uint8_t> bytes) noexcept;

private:
    void mix(std::span<const std::byte> interleaved, std::size_t frames);
    // Runs the resampler over `frames` mixed samples (none: drain it) into m_resampled;
    // returns how many samples it made.
    std::size_t resample(std::size_t frames, bool drain);
    [[nodiscard]] std::vector<std::uint8_t> integerBytes(std::size_t samples) const;

    struct Resampler;
    AudioFormat m_input;
    std::mutex m_mutex;
    std::unique_ptr<Resampler> m_resampler;
    // Reused from buffer to buffer: the audio thread allocates as little as it can.
    std::vector<float> m_samples;
    std::vector<std::int16_t> m_integers;
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
    bool m_flushed = false;
};

} // namespace velmora

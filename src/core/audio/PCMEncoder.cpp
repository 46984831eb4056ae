#include "audio/PCMEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <speex/speex_resampler.h>

#include "voice/MicrophoneError.h"

namespace velmora {

namespace {

// Quality 4 (speexdsp's default) keeps a 1 kHz tone within 0.1 dB and pushes a 10 kHz
// tone below -40 dB at 48 kHz, at a few hundredths of a percent of one core.
constexpr int kResamplerQuality = 4;

float sampleAt(std::span<const std::byte> interleaved, std::size_t index, SampleFormat format) noexcept
{
    if (format == SampleFormat::float32) {
        float value = 0;
        std::memcpy(&value, interleaved.data() + index * sizeof(float), sizeof(float));
        return value;
    }
    std::int16_t value = 0;
    std::memcpy(&value, interleaved.data() + index * sizeof(std::int16_t), sizeof(std::int16_t));
    return static_cast<float>(value) / 32'768.0F;
}

float finiteOrZero(float value) noexcept { return std::isfinite(value) ? value : 0.0F; }

} // namespace

struct PCMEncoder::Resampler {
    SpeexResamplerState* state = nullptr;
    ~Resampler()
    {
        if (state)
            speex_resampler_destroy(state);
    }
};

PCMEncoder::PCMEncoder(AudioFormat input) : m_input(input), m_resampler(std::make_unique<Resampler>())
{
    if (input.sampleRate <= 0 || input.channels <= 0)
        throw MicrophoneError{MicrophoneError::Kind::unavailable};
    int error = 0;
    m_resampler->state = speex_resampler_init(1, static_cast<spx_uint32_t>(input.sampleRate),
        static_cast<spx_uint32_t>(kOutputRate), kResamplerQuality, &error);
    if (!m_resampler->state || error != RESAMPLER_ERR_SUCCESS)
        throw MicrophoneError{MicrophoneError::Kind::unavailable};
    // The filter's start-up delay would otherwise open every recording with a few
    // milliseconds of silence and cut as much from its end.
    speex_resampler_skip_zeros(m_resampler->state);
}

PCMEncoder::~PCMEncoder() = default;

std::size_t PCMEncoder::outputCapacity(std::size_t frames, int sampleRate) noexcept
{
    if (sampleRate <= 0)
        return 32;
    const auto rate = static_cast<std::size_t>(sampleRate);
    return (frames * kOutputRate + rate - 1) / rate + 32;
}

void PCMEncoder::mix(std::span<const std::byte> interleaved, std::size_t frames)
{
    const auto channels = static_cast<std::size_t>(m_input.channels);
    m_mono.assign(frames, 0.0F);
    if (channels > 2 && m_input.sampleFormat == SampleFormat::float32) {
        std::vector<bool> live(channels, false);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            for (std::size_t channel = 0; channel < channels; ++channel) {
                if (!live[channel] && sampleAt(interleaved, frame * channels + channel, m_input.sampleFormat) != 0.0F)
                    live[channel] = true; // NaN differs from 0 too
            }
        }
        const auto liveCount = std::count(live.begin(), live.end(), true);
        if (liveCount == 0)
            return; // all zeros
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (std::size_t channel = 0; channel < channels; ++channel) {
                if (live[channel])
                    sum += finiteOrZero(sampleAt(interleaved, frame * channels + channel, m_input.sampleFormat));
            }
            m_mono[frame] = sum / static_cast<float>(liveCount);
        }
        return;
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel)
            sum += finiteOrZero(sampleAt(interleaved, frame * channels + channel, m_input.sampleFormat));
        m_mono[frame] = sum / static_cast<float>(channels);
    }
}

std::vector<std::uint8_t> PCMEncoder::encode(std::span<const std::byte> interleaved)
{
    const std::lock_guard lock{m_mutex};
    const auto frameBytes = m_input.bytesPerFrame();
    if (interleaved.size() % frameBytes != 0)
        throw MicrophoneError{MicrophoneError::Kind::conversion};
    const auto frames = interleaved.size() / frameBytes;
    mix(interleaved, frames);

    m_resampled.resize(outputCapacity(frames, m_input.sampleRate));
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // One call takes the whole buffer with the capacity above; the loop only guards
    // against a resampler that returns early, so no input is ever dropped.
    while (consumed < frames) {
        if (produced == m_resampled.size())
            m_resampled.resize(m_resampled.size() * 2);
        auto inLength = static_cast<spx_uint32_t>(frames - consumed);
        auto outLength = static_cast<spx_uint32_t>(m_resampled.size() - produced);
        const auto status = speex_resampler_process_float(
            m_resampler->state, 0, m_mono.data() + consumed, &inLength, m_resampled.data() + produced, &outLength);
        if (status != RESAMPLER_ERR_SUCCESS || (inLength == 0 && outLength == 0))
            throw MicrophoneError{MicrophoneError::Kind::conversion};
        consumed += inLength;
        produced += outLength;
    }

    std::vector<std::uint8_t> bytes(produced * 2);
    for (std::size_t i = 0; i < produced; ++i) {
        const auto scaled = std::clamp(std::round(finiteOrZero(m_resampled[i]) * 32'768.0F), -32'768.0F, 32'767.0F);
        const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
        bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    return bytes;
}

float PCMEncoder::level(std::span<const std::uint8_t> bytes) noexcept
{
    const auto samples = bytes.size() / 2;
    if (samples == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto bits = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        const double value = static_cast<std::int16_t>(bits) / 32'768.0;
        sum += value * value;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples));
    return static_cast<float>(std::min(7.0 * rms, 1.0));
}

} // namespace velmora

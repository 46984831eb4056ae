#include "audio/PCMEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <soxr.h>

#include "voice/MicrophoneError.h"

namespace velmora {

namespace {

// SoX's resampler at its high quality keeps speech flat up to 7 kHz and pushes what 16 kHz
// cannot carry (a 10 kHz tone) below -100 dB, at well over a thousand times real time on
// one core for 48 kHz and for 44.1 kHz input alike. speexdsp was measured here too: its
// 44.1 kHz path interpolates its filter and reached about 130 times real time at its
// default quality, and only its lowest quality (8 dB down at 7 kHz) came near 500.
constexpr unsigned long kResamplerQuality = SOXR_HQ;

// Without a branch the copy loop vectorises: x - x is 0 for every finite x, NaN otherwise.
float finiteOrZero(float value) noexcept
{
    return value - value == 0.0F ? value : 0.0F;
}

} // namespace

struct PCMEncoder::Resampler {
    soxr_t state = nullptr;
    ~Resampler()
    {
        if (state)
            soxr_delete(state);
    }
};

PCMEncoder::PCMEncoder(AudioFormat input) : m_input(input), m_resampler(std::make_unique<Resampler>())
{
    if (input.sampleRate <= 0 || input.channels <= 0)
        throw MicrophoneError{MicrophoneError::Kind::unavailable};
    soxr_error_t error = nullptr;
    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec(kResamplerQuality, 0);
    // One thread: the capture thread converts, and nothing else of the process waits on it.
    const auto runtime = soxr_runtime_spec(1);
    m_resampler->state = soxr_create(
        static_cast<double>(input.sampleRate), static_cast<double>(kOutputRate), 1, &error, &io, &quality, &runtime);
    if (!m_resampler->state || error)
        throw MicrophoneError{MicrophoneError::Kind::unavailable};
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
    const auto count = frames * channels;
    m_mono.resize(frames);
    // One copy into samples of their own type: the loops below then read plain arrays,
    // which the compiler vectorises, instead of unaligned bytes.
    m_samples.resize(count);
    if (m_input.sampleFormat == SampleFormat::float32) {
        std::memcpy(m_samples.data(), interleaved.data(), count * sizeof(float));
        for (auto& sample : m_samples)
            sample = finiteOrZero(sample);
    } else {
        m_integers.resize(count);
        std::memcpy(m_integers.data(), interleaved.data(), count * sizeof(std::int16_t));
        for (std::size_t i = 0; i < count; ++i)
            m_samples[i] = static_cast<float>(m_integers[i]) * (1.0F / 32'768.0F);
    }
    const float* samples = m_samples.data();

    if (channels > 2 && m_input.sampleFormat == SampleFormat::float32) {
        std::vector<bool> live(channels, false);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            for (std::size_t frame = 0; frame < frames && !live[channel]; ++frame) {
                float raw = 0;
                std::memcpy(&raw, interleaved.data() + (frame * channels + channel) * sizeof(float), sizeof(float));
                live[channel] = raw != 0.0F; // NaN differs from 0 too
            }
        }
        const auto liveCount = std::count(live.begin(), live.end(), true);
        std::fill(m_mono.begin(), m_mono.end(), 0.0F);
        if (liveCount == 0)
            return; // all zeros
        const float scale = 1.0F / static_cast<float>(liveCount);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            if (!live[channel])
                continue;
            for (std::size_t frame = 0; frame < frames; ++frame)
                m_mono[frame] += samples[frame * channels + channel];
        }
        for (auto& sample : m_mono)
            sample *= scale;
        return;
    }
    if (channels == 1) {
        std::copy(samples, samples + frames, m_mono.begin());
    } else if (channels == 2) {
        for (std::size_t frame = 0; frame < frames; ++frame)
            m_mono[frame] = (samples[2 * frame] + samples[2 * frame + 1]) * 0.5F;
    } else {
        const float scale = 1.0F / static_cast<float>(channels);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (std::size_t channel = 0; channel < channels; ++channel)
                sum += samples[frame * channels + channel];
            m_mono[frame] = sum * scale;
        }
    }
}

std::vector<std::uint8_t> PCMEncoder::encode(std::span<const std::byte> interleaved)
{
    const std::lock_guard lock{m_mutex};
    const auto frameBytes = m_input.bytesPerFrame();
    if (interleaved.size() % frameBytes != 0)
        throw MicrophoneError{MicrophoneError::Kind::conversion};
    if (m_flushed)
        return {};
    const auto frames = interleaved.size() / frameBytes;
    mix(interleaved, frames);
    return integerBytes(resample(frames, false));
}

std::vector<std::uint8_t> PCMEncoder::flush()
{
    const std::lock_guard lock{m_mutex};
    if (m_flushed)
        return {};
    m_flushed = true;
    return integerBytes(resample(0, true));
}

std::size_t PCMEncoder::resample(std::size_t frames, bool drain)
{
    // Draining releases the filter's delay: a few thousand samples at most.
    m_resampled.resize(drain ? std::size_t{4'096} : outputCapacity(frames, m_input.sampleRate));
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // The resampler works in blocks and may have more ready than one buffer's room: take
    // all of it, so the output never lags behind the input.
    for (;;) {
        if (produced == m_resampled.size())
            m_resampled.resize(m_resampled.size() * 2);
        std::size_t taken = 0;
        std::size_t made = 0;
        // No input (a null pointer) tells the resampler the input has ended.
        const auto error
            = soxr_process(m_resampler->state, drain ? nullptr : m_mono.data() + consumed, frames - consumed,
                drain ? nullptr : &taken, m_resampled.data() + produced, m_resampled.size() - produced, &made);
        if (error)
            throw MicrophoneError{MicrophoneError::Kind::conversion};
        consumed += taken;
        produced += made;
        if (consumed == frames && produced < m_resampled.size())
            return produced;
    }
}

std::vector<std::uint8_t> PCMEncoder::integerBytes(std::size_t samples) const
{
    std::vector<std::uint8_t> bytes(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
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

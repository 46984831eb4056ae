// How much faster than real time PCMEncoder converts captured audio, in the 1,024-frame
// buffers the capture delivers, on one core:
//   encode48kStereoFloat   48 kHz stereo float32, the usual PulseAudio input;
//   encode44kStereoInt16   44.1 kHz stereo signed 16-bit, a USB headset's;
//   encode48kSixChannelFloat  a surround input, mixed from its live channels.
// The counter `realtime` is seconds of audio converted per second of CPU; the goal is at
// least 500. Run it optimised:
//   bench_PCMEncoderBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/PCMEncoder.h"

namespace velmora {
namespace {

constexpr std::size_t kFrames = 1'024;

template <typename Sample> void encodeBuffers(benchmark::State& state, AudioFormat format)
{
    const auto channels = static_cast<std::size_t>(format.channels);
    std::vector<Sample> buffer(kFrames * channels);
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
        const double value
            = 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(frame) / format.sampleRate);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            if constexpr (std::is_floating_point_v<Sample>)
                buffer[frame * channels + channel] = static_cast<Sample>(channel < 2 ? value : 0.0);
            else
                buffer[frame * channels + channel] = static_cast<Sample>(std::lround(value * 32'767.0));
        }
    }
    PCMEncoder encoder{format};
    const auto bytes = std::as_bytes(std::span{buffer});
    for (auto _ : state) {
        auto encoded = encoder.encode(bytes);
        benchmark::DoNotOptimize(encoded.data());
    }
    const double secondsPerBuffer = static_cast<double>(kFrames) / format.sampleRate;
    state.counters["realtime"] = benchmark::Counter(secondsPerBuffer, benchmark::Counter::kIsIterationInvariantRate);
}

void encode48kStereoFloat(benchmark::State& state)
{
    encodeBuffers<float>(state, {48'000, 2, SampleFormat::float32});
}
BENCHMARK(encode48kStereoFloat);

void encode44kStereoInt16(benchmark::State& state)
{
    encodeBuffers<std::int16_t>(state, {44'100, 2, SampleFormat::int16});
}
BENCHMARK(encode44kStereoInt16);

void encode48kSixChannelFloat(benchmark::State& state)
{
    encodeBuffers<float>(state, {48'000, 6, SampleFormat::float32});
}
BENCHMARK(encode48kSixChannelFloat);

} // namespace
} // namespace velmora

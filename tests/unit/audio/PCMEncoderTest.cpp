/*
 * Checks PCMEncoder, which turns interleaved float or 16-bit input of a given rate into
 * little-endian 16-bit mono at 16 kHz. Input is mixed to one channel, made finite and resampled;
 * the resampler keeps state between encode calls, so a recording needs one encoder for all its
 * buffers and a flush at the end for the tail. The helpers convert between bytes and samples and
 * measure the settled middle of an output, where the resampler's edges do not disturb the numbers.
 */
#include "audio/PCMEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "voice/MicrophoneError.h"

namespace velmora {
namespace {

// Low byte first: FE FF gives 0xFFFE, which is -2. The detour over uint16_t keeps the bit pattern
// until the sign is applied. A trailing odd byte is left out by the division.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return samples;
}

// The inverse of samplesOf. The sample is made unsigned first, so that the shift brings down plain
// bits: -32,768 is 0x8000 and gives 00 80.
std::vector<std::uint8_t> bytesOf(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes;
    for (const auto sample : samples) {
        const auto bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

std::vector<float> sine(double frequency, int rate, std::size_t frames, double amplitude = 0.5)
{
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return samples;
}

std::vector<std::uint8_t> encodeFloats(PCMEncoder& encoder, const std::vector<float>& interleaved)
{
    return encoder.encode(std::as_bytes(std::span{interleaved}));
}

// The rms of the middle of a signal, away from the resampler's start and end.
double middleRms(const std::vector<std::int16_t>& samples)
{
    // Leaves out a fifth at each end: of 16,000 samples the 9,600 from 3,200 on are measured. The
    // signal must not be empty, as the divisor would be zero.
    const auto skip = samples.size() / 5;
    double sum = 0;
    for (std::size_t i = skip; i < samples.size() - skip; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - 2 * skip));
}

// The mean of the middle of a signal in full-scale units.
double middleMean(const std::vector<std::int16_t>& samples)
{
    const auto skip = samples.size() / 5;
    double sum = 0;
    for (std::size_t i = skip; i < samples.size() - skip; ++i)
        sum += samples[i];
    // 32,768 is full scale, so a mean of 6,554 reads as 0.2 and can be compared with the float
    // input.
    return sum / static_cast<double>(samples.size() - 2 * skip) / 32'768.0;
}

TEST(PCMEncoderTest, RefusesFormatsWithoutRateOrChannels)
{
    const struct {
        const char* why;
        AudioFormat format;
    } cases[] = {
        {"no rate", {0, 1, SampleFormat::float32}},
        {"negative rate", {-48'000, 2, SampleFormat::float32}},
        {"no channel", {48'000, 0, SampleFormat::int16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            // The refusal comes from the constructor, so no encoder with an unusable format ever
            // exists.
            PCMEncoder encoder{c.format};
            ADD_FAILURE() << "made an encoder";
        } catch (const MicrophoneError& error) {
            EXPECT_EQ(error.kind(), MicrophoneError::Kind::unavailable);
        }
    }
}

TEST(PCMEncoderTest, OutputRoomIsTheResampledLengthRoundedUpPlus32)
{
    // 1,024 × 16,000 / 48,000 = 341.33, rounded up to 342, plus 32.
    EXPECT_EQ(PCMEncoder::outputCapacity(1'024, 48'000), 374U);
    EXPECT_EQ(PCMEncoder::outputCapacity(1'024, 44'100), 404U); // ceil(371.52) + 32
    // Without any new input there is still room for 32 samples.
    EXPECT_EQ(PCMEncoder::outputCapacity(0, 48'000), 32U);
}

TEST(PCMEncoderTest, AFlushReleasesWhatTheResamplerHeldBackAndEndsTheRecording)
{
    // A threefold ratio, a fractional one and equal rates; each must give one second of output for
    // one second of input.
    for (const int rate : {48'000, 44'100, 16'000}) {
        SCOPED_TRACE(rate);
        PCMEncoder encoder{{rate, 1, SampleFormat::int16}};
        const std::vector<std::int16_t> second(static_cast<std::size_t>(rate), 1'000);
        std::size_t samples = 0;
        for (std::size_t at = 0; at < second.size(); at += 1'024) {
            // The last piece is shorter, 896 frames at 48 kHz, and subspan must not reach past the
            // end.
            const auto piece = std::span{second}.subspan(at, std::min<std::size_t>(1'024, second.size() - at));
            samples += encoder.encode(std::as_bytes(piece)).size() / 2;
        }
        const auto last = encoder.flush();
        // Buffers and flush together make 16,000 samples, give or take one for rounding.
        EXPECT_NEAR(static_cast<double>(samples + last.size() / 2), 16'000.0, 1.0);
        EXPECT_TRUE(encoder.flush().empty());
        // Flushing is final: later input gives no output, so another recording needs a new
        // encoder.
        EXPECT_TRUE(encoder.encode(std::as_bytes(std::span{second}.first(1'024))).empty());
    }
}

TEST(PCMEncoderTest, APartialFrameIsAConversionFailure)
{
    PCMEncoder encoder{{48'000, 2, SampleFormat::int16}};
    // A stereo 16-bit frame takes four bytes, so three cannot be divided into whole frames.
    const std::vector<std::byte> threeBytes(3);
    try {
        (void)encoder.encode(threeBytes);
        ADD_FAILURE() << "encoded half a frame";
    } catch (const MicrophoneError& error) {
        EXPECT_EQ(error.kind(), MicrophoneError::Kind::conversion);
    }
}

TEST(PCMEncoderTest, LevelIsSevenTimesTheRmsCappedAtOne)
{
    // The sign flips every 8 samples between the two extremes. The rms is about 1, and seven times
    // that is cut to 1.
    std::vector<std::int16_t> square(1'600);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 8) % 2 ? std::int16_t{32'767} : std::int16_t{-32'768};
    // A sine of amplitude 0.1 has an rms of 0.1 / √2 = 0.0707, and seven times that is 0.495.
    std::vector<std::int16_t> tenth(16'000);
    for (std::size_t i = 0; i < tenth.size(); ++i)
        tenth[i]
            = static_cast<std::int16_t>(std::lround(3'276.8 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 16'000.0)));
    const struct {
        const char* why;
        std::vector<std::uint8_t> bytes;
        float level;
    } cases[] = {
        {"nothing", {}, 0.0F},
        {"one byte", {0x7F}, 0.0F},
        {"zeros", bytesOf(std::vector<std::int16_t>(800, 0)), 0.0F},
        {"full-scale square, capped", bytesOf(square), 1.0F},
        {"sine at a tenth of full scale", bytesOf(tenth), 0.495F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_NEAR(PCMEncoder::level(c.bytes), c.level, 0.001F);
    }
    auto odd = bytesOf(tenth);
    odd.push_back(0x7F);
    EXPECT_FLOAT_EQ(PCMEncoder::level(odd), PCMEncoder::level(bytesOf(tenth))) << "a trailing odd byte is ignored";
}

// Constant signals at the output rate: the mix is read off the settled middle.
TEST(PCMEncoderTest, MixesChannelsAsTheirMean)
{
    // Stereo always takes the mean of both channels. With six, silent channels do not count: 0.4
    // and 0.2 give 0.3, where dividing by six would give 0.1. If all are silent the result is
    // zero.
    const struct {
        const char* why;
        int channels;
        std::vector<float> frame; // repeated
        double mean;
    } cases[] = {
        {"stereo: the plain mean, a silent channel included", 2, {0.4F, 0.0F}, 0.2},
        {"stereo: opposite channels cancel", 2, {0.4F, -0.4F}, 0.0},
        {"six channels, two live: the mean of those two", 6, {0.4F, 0.2F, 0, 0, 0, 0}, 0.3},
        {"six channels, one live", 6, {0, 0, 0, 0, 0, -0.5F}, -0.5},
        {"six channels, all silent", 6, {0, 0, 0, 0, 0, 0}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PCMEncoder encoder{{16'000, c.channels, SampleFormat::float32}};
        std::vector<float> interleaved;
        for (int i = 0; i < 1'600; ++i)
            interleaved.insert(interleaved.end(), c.frame.begin(), c.frame.end());
        const auto out = samplesOf(encodeFloats(encoder, interleaved));
        // Makes sure that a settled middle exists before its mean is taken.
        ASSERT_GT(out.size(), 1'000U);
        EXPECT_NEAR(middleMean(out), c.mean, 0.002);
    }
}

TEST(PCMEncoderTest, MixesIntegerSamplesToo)
{
    PCMEncoder encoder{{16'000, 2, SampleFormat::int16}};
    // 16,384 is half of full scale; its mean with the silent channel is 0.25.
    std::vector<std::int16_t> interleaved;
    for (int i = 0; i < 1'600; ++i)
        interleaved.insert(interleaved.end(), {16'384, 0});
    const auto out = samplesOf(encoder.encode(std::as_bytes(std::span{interleaved})));
    EXPECT_NEAR(middleMean(out), 0.25, 0.002);
}

// A sample that is not a number must never reach the resampler (it would poison its
// state for every later buffer) nor an integer conversion.
TEST(PCMEncoderTest, NonFiniteSamplesBecomeSilenceAndLoudOnesAreClamped)
{
    PCMEncoder encoder{{16'000, 1, SampleFormat::float32}};
    std::vector<float> broken(1'600, 0.0F);
    // The three bad values lie far apart, so each meets the resampler on its own if it gets
    // through.
    broken[100] = std::numeric_limits<float>::quiet_NaN();
    broken[700] = std::numeric_limits<float>::infinity();
    broken[900] = -std::numeric_limits<float>::infinity();
    for (const auto sample : samplesOf(encodeFloats(encoder, broken)))
        ASSERT_EQ(sample, 0);
    // Same encoder, a second buffer: state spoilt by the first would show here even though this
    // input is plain zeros.
    const auto later = samplesOf(encodeFloats(encoder, std::vector<float>(1'600, 0.0F)));
    for (const auto sample : later)
        ASSERT_EQ(sample, 0) << "the resampler state stayed clean";

    PCMEncoder loud{{16'000, 1, SampleFormat::float32}};
    const auto high = samplesOf(encodeFloats(loud, std::vector<float>(3'200, 2.0F)));
    // The middle is read because the filter may swing near a step. 2.0 is cut to full scale, whose
    // positive end is 32,767.
    EXPECT_EQ(high[high.size() / 2], 32'767);
    const auto low = samplesOf(encodeFloats(loud, std::vector<float>(3'200, -2.0F)));
    // The negative end goes one further, to -32,768. The same encoder is used, so the jump from
    // high to low lies at the start of this output, away from its middle.
    EXPECT_EQ(low[low.size() / 2], -32'768);
}

TEST(PCMEncoderTest, KeepsSpeechFrequenciesAndRemovesWhatSixteenKilohertzCannotCarry)
{
    // A fresh encoder for each frequency, so that no tail of one tone mixes into the other.
    const auto rmsAfter = [](double frequency) {
        PCMEncoder encoder{{48'000, 1, SampleFormat::float32}};
        return middleRms(samplesOf(encodeFloats(encoder, sine(frequency, 48'000, 48'000))));
    };
    // The rms of a sine is its amplitude over √2: 0.5 / 1.414 × 32,768 is about 11,585. Both
    // results are given in decibels against it.
    const double input = 0.5 / std::sqrt(2.0) * 32'768.0;
    const double oneKilohertz = 20.0 * std::log10(rmsAfter(1'000.0) / input);
    // 16 kHz carries frequencies up to 8 kHz; an unfiltered 10 kHz tone would fold back to 6 kHz.
    // The lower bound keeps log10 away from zero.
    const double tenKilohertz = 20.0 * std::log10(std::max(rmsAfter(10'000.0), 1e-9) / input);
    EXPECT_NEAR(oneKilohertz, 0.0, 1.0);
    // -40 dB is a hundredth of the input's amplitude.
    EXPECT_LE(tenKilohertz, -40.0);
}

TEST(PCMEncoderTest, ASecondInBuffersEqualsTheSecondAtOnce)
{
    const struct {
        const char* why;
        AudioFormat format;
    } cases[] = {
        {"48 kHz stereo float", {48'000, 2, SampleFormat::float32}},
        {"44.1 kHz mono float", {44'100, 1, SampleFormat::float32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto rate = c.format.sampleRate;
        const auto mono = sine(440.0, rate, static_cast<std::size_t>(rate));
        std::vector<float> interleaved;
        for (const auto sample : mono)
            interleaved.insert(interleaved.end(), static_cast<std::size_t>(c.format.channels), sample);

        PCMEncoder whole{c.format};
        const auto once = encodeFloats(whole, interleaved);

        PCMEncoder pieces{c.format};
        std::vector<std::uint8_t> joined;
        // Counted in floats, not frames: 1,024 stereo frames are 2,048 values. A step that split a
        // frame would be refused as a conversion failure.
        const auto step = 1'024 * static_cast<std::size_t>(c.format.channels);
        for (std::size_t offset = 0; offset < interleaved.size(); offset += step) {
            const auto end = std::min(offset + step, interleaved.size());
            const std::vector<float> buffer(interleaved.begin() + static_cast<std::ptrdiff_t>(offset),
                interleaved.begin() + static_cast<std::ptrdiff_t>(end));
            const auto bytes = encodeFloats(pieces, buffer);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        // Equal byte for byte, so the places where the input is cut leave no trace. At 44.1 kHz
        // the resampler must also carry its fractional position across them.
        EXPECT_EQ(joined, once);
        // All of it but what the resampler still holds: a few tens of milliseconds.
        EXPECT_LE(once.size() / 2, 16'000U);
        // There is no flush here, so up to 800 samples, 50 ms at 16 kHz, may still be held back.
        EXPECT_GE(once.size() / 2, 16'000U - 800U);
    }
}

} // namespace
} // namespace velmora

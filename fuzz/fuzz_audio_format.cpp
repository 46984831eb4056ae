// The capture format the sound server reports, handed to the encoder with buffers of any
// bytes: the encoder is made only for a positive rate and at least one channel (else
// MicrophoneError unavailable); a buffer of whole frames gives 16-bit samples, any other
// buffer MicrophoneError conversion; what comes out, the flush at the end included, never
// runs ahead of the input (16,000 samples a second of it, rounded up); the level of what
// comes out stays within 0 and 1. The resampler releases its blocks when they are ready,
// so one buffer's output is not bounded by that buffer's frames.

#include <cmath>
#include <cstddef>
#include <span>

#include "FuzzContract.h"
#include "audio/PCMEncoder.h"
#include "voice/MicrophoneError.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto shape = input.byte();
    // Rates up to 1 MHz, the few a device reports, or any 32-bit number.
    const auto rateBits = input.int32();
    const int rate = shape & 0x80 ? rateBits : rateBits % 1'000'000;
    const AudioFormat format{.sampleRate = rate,
        .channels = static_cast<int>(static_cast<std::int8_t>(input.byte())),
        .sampleFormat = shape & 1 ? SampleFormat::int16 : SampleFormat::float32};
    const auto pieces = static_cast<std::size_t>((shape >> 1) % 4 + 1);
    const auto bytes = input.rest();

    std::unique_ptr<PCMEncoder> encoder;
    try {
        encoder = std::make_unique<PCMEncoder>(format);
    } catch (const MicrophoneError& error) {
        fuzz::expect(error.kind() == MicrophoneError::Kind::unavailable, "a format refused as something else");
        return 0;
    }
    fuzz::expect(format.sampleRate > 0 && format.channels > 0, "an encoder for a format without rate or channel");

    const auto frameBytes = format.bytesPerFrame();
    std::size_t framesIn = 0;
    std::size_t samplesOut = 0;
    const auto keepsBehindTheInput = [&] {
        const auto due = std::ceil(static_cast<double>(framesIn) * PCMEncoder::kOutputRate / format.sampleRate);
        return static_cast<double>(samplesOut) <= due + 1.0;
    };
    const auto step = bytes.size() / pieces + 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const auto piece = bytes.substr(at, step);
        const auto buffer = std::as_bytes(std::span{piece.data(), piece.size()});
        try {
            const auto out = encoder->encode(buffer);
            fuzz::expect(piece.size() % frameBytes == 0, "a buffer of part of a frame was encoded");
            fuzz::expect(out.size() % 2 == 0, "output that is not whole 16-bit samples");
            framesIn += piece.size() / frameBytes;
            samplesOut += out.size() / 2;
            fuzz::expect(keepsBehindTheInput(), "output ahead of the input");
            const auto level = PCMEncoder::level(out);
            fuzz::expect(level >= 0.0f && level <= 1.0f, "a level outside 0 to 1");
        } catch (const MicrophoneError& error) {
            fuzz::expect(error.kind() == MicrophoneError::Kind::conversion && piece.size() % frameBytes != 0,
                "a buffer of whole frames refused");
        }
    }
    const auto last = encoder->flush();
    fuzz::expect(last.size() % 2 == 0, "a flush that is not whole 16-bit samples");
    samplesOut += last.size() / 2;
    fuzz::expect(keepsBehindTheInput(), "a flush ahead of the input");
    fuzz::expect(encoder->flush().empty(), "a second flush gave samples");
    return 0;
}

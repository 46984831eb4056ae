/*
 * Makes a repeatable test signal and a checksum to compare it with what a receiver got.
 */
#include "support/ToneChunks.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace velmora::testing {

std::vector<AudioChunk> toneChunks(std::size_t chunks)
{
    std::vector<AudioChunk> result;
    // Not reset per chunk: the second chunk starts at sample 1600, so the wave has no jump.
    std::size_t sample = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
        AudioChunk chunk;
        chunk.reserve(kToneChunkBytes);
        for (std::size_t i = 0; i < kToneChunkBytes / 2; ++i, ++sample) {
            const auto value = static_cast<std::int16_t>(std::lround(
                10'000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(sample) / 16'000.0)));
            // Unsigned, so negative samples split cleanly: -2 becomes 0xFFFE, stored as FE FF.
            const auto bits = static_cast<std::uint16_t>(value);
            chunk.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            chunk.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
        result.push_back(std::move(chunk));
    }
    return result;
}

std::uint64_t audioChecksum(const std::vector<AudioChunk>& chunks)
{
    // Chunk borders do not enter the hash: the same bytes split differently give the same value.
    std::uint64_t hash = 14'695'981'039'346'656'037ULL;
    for (const auto& chunk : chunks) {
        for (const auto byte : chunk)
            hash = (hash ^ byte) * 1'099'511'628'211ULL;
    }
    return hash;
}

} // namespace velmora::testing

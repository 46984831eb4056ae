#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/ChunkStream.h"

namespace velmora::testing {

// 100 ms of 16 kHz mono signed 16-bit PCM: the chunk a microphone hands over.
constexpr std::size_t kToneChunkBytes = 3'200;

// A 440 Hz tone at a third of full scale, as 16 kHz mono signed 16-bit little-endian PCM,
// in `chunks` chunks of 100 ms each; the phase runs on across chunks.
[[nodiscard]] std::vector<AudioChunk> toneChunks(std::size_t chunks);

// The stand-in's checksum of the audio it received: FNV-1a over every byte, in order.
[[nodiscard]] std::uint64_t audioChecksum(const std::vector<AudioChunk>& chunks);

} // namespace velmora::testing

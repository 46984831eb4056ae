#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

// Gathers the sound server's pieces of audio into buffers of at least `frames` frames. A
// server slices a recording as its input delivers it (a pipe input: every 10 ms); the
// microphone encodes, measures its level and hands audio to the UI executor once a buffer,
// at the rate of the buffers it asked for, however finely the server cut them. Pieces
// hold whole frames of `frameBytes` bytes. Not thread-safe: the audio thread's.
class AudioGatherer {
public:
    using Deliver = std::function<void(std::span<const std::byte> buffer)>;

    AudioGatherer(std::size_t frameBytes, std::size_t frames);

    // Adds `piece`; calls `deliver` with the buffer it completes, if any (the piece itself,
    // uncopied, when nothing waited and it is long enough).
    void add(std::span<const std::byte> piece, const Deliver& deliver);
    // Hands on what waits, however short (at the end of a capture, or before a gap).
    void flush(const Deliver& deliver);
    [[nodiscard]] std::size_t waitingBytes() const noexcept { return m_waiting.size(); }

private:
    std::size_t m_bufferBytes;
    std::vector<std::byte> m_waiting;
};

} // namespace velmora

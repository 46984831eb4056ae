/*
 * Checks that AudioGatherer joins small audio pieces into larger buffers without losing or
 * reordering a byte. Each case feeds generated pieces through add, then calls flush for whatever
 * is still below the asked size; one callback records both the buffer sizes and the bytes.
 * Comparing these with the expected sizes and with everything played tells a wrong cut from
 * damaged data.
 */
#include "audio/AudioGatherer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t kFrameBytes = 8; // float32, two channels

// Pieces of `frames` frames whose bytes count up, so that order and loss show.
struct Pieces {
    std::byte next{0};
    std::vector<std::byte> piece(std::size_t frames)
    {
        std::vector<std::byte> bytes(frames * kFrameBytes);
        // The counter runs on from piece to piece and wraps from 255 to 0, so a seam between two
        // pieces counts up like the inside of one.
        for (auto& byte : bytes)
            byte = next = std::byte(static_cast<unsigned char>(next) + 1);
        return bytes;
    }
};

TEST(AudioGathererTest, PiecesBecomeBuffersOfAtLeastTheAskedFrames)
{
    // With 1,024 frames asked, 480 + 480 = 960 is still short and the third piece makes 1,440; the
    // seventh is left for flush.
    const struct {
        const char* why;
        std::vector<std::size_t> pieces; // frames
        std::vector<std::size_t> buffers; // frames handed on, the flush at the end included
    } cases[] = {
        {"a pipe input's 10 ms pieces at 48 kHz", {480, 480, 480, 480, 480, 480, 480}, {1440, 1440, 480}},
        {"pieces of the asked size pass one by one", {1024, 1024}, {1024, 1024}},
        {"a long piece with nothing waiting passes whole", {4096}, {4096}},
        {"a long piece after a short one completes it", {100, 2000, 100}, {2100, 100}},
        {"nothing waiting, nothing flushed", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        AudioGatherer gatherer{kFrameBytes, 1024};
        Pieces pieces;
        std::vector<std::byte> played;
        std::vector<std::byte> handed;
        std::vector<std::size_t> buffers;
        const auto deliver = [&](std::span<const std::byte> buffer) {
            buffers.push_back(buffer.size() / kFrameBytes);
            handed.insert(handed.end(), buffer.begin(), buffer.end());
        };
        for (const auto frames : c.pieces) {
            const auto piece = pieces.piece(frames);
            played.insert(played.end(), piece.begin(), piece.end());
            gatherer.add(piece, deliver);
        }
        gatherer.flush(deliver);
        EXPECT_EQ(buffers, c.buffers);
        EXPECT_EQ(handed, played) << "every byte, in order";
        EXPECT_EQ(gatherer.waitingBytes(), 0U);
    }
}

} // namespace
} // namespace velmora

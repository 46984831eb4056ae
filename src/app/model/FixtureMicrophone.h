#pragma once

#include <memory>

#include "runtime/ChunkStream.h"
#include "voice/VoiceAudioSource.h"

namespace velmora {

// The audio source of the development fixture mode: it never asks for a permission and
// yields one chunk of 3200 zero bytes (0.1 s of silence), then nothing until stopped.
class FixtureMicrophone final : public VoiceAudioSource {
public:
    static constexpr std::size_t kChunkBytes = 3'200;
    static constexpr std::size_t kCapacity = 4; // chunks buffered at most

    [[nodiscard]] Awaitable<bool> authorize() override;
    [[nodiscard]] std::shared_ptr<ChunkStream> start() override;
    void stop() noexcept override;

private:
    std::shared_ptr<ChunkStream> m_stream;
};

} // namespace velmora

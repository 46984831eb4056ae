#pragma once

#include <memory>

#include "audio/SoundPlayer.h"

namespace velmora {

class PulseConnection;

// Short sounds read whole with libsndfile (any format it reads, checked at load) and
// played on the default output through one playback stream a sound at a time, its volume
// set on the stream. `stop` corks, flushes and disconnects the stream; nothing waits for a
// sound to finish.
class PulseSoundPlayer final : public SoundPlayer {
public:
    explicit PulseSoundPlayer(std::shared_ptr<PulseConnection> connection);
    [[nodiscard]] std::shared_ptr<PlayableSound> load(const std::filesystem::path& file) override;

private:
    std::shared_ptr<PulseConnection> m_connection;
};

} // namespace velmora

#pragma once

#include <filesystem>
#include <memory>

namespace velmora {

// A short sound loaded whole, played on the desktop's default output. Nothing waits for
// the playback: `play` and `stop` return at once. Called on the UI executor.
class PlayableSound {
public:
    virtual ~PlayableSound() = default;
    virtual void setVolume(float volume) = 0; // 0 … 1, for the next `play`
    virtual void play() = 0; // from the start, cutting off a playback still going
    virtual void stop() = 0; // harmless when silent
};

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // The sound of a file, checked while loading; nullptr when it cannot be read or holds
    // no sound.
    [[nodiscard]] virtual std::shared_ptr<PlayableSound> load(const std::filesystem::path& file) = 0;
};

} // namespace velmora

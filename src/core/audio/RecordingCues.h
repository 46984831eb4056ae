#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "audio/SoundPlayer.h"

namespace velmora {

// The short sounds that mark the start and the end of a recording, in one of four styles
// at one volume. The application model keeps one and makes a new one when the style or
// the volume changes. Called on the UI executor; nothing waits for a sound to play.
class RecordingCues final {
public:
    static constexpr std::array<std::string_view, 4> kStyles{"暖键", "木语", "水滴", "轻风"};
    static constexpr std::string_view kFolder = "RecordingCues";
    static constexpr std::string_view kStartSuffix = "-开始.wav";
    static constexpr std::string_view kFinishSuffix = "-结束.wav";

    // The cues of `style` from the files `root`/<style>-开始.wav and <style>-结束.wav; nullptr
    // for a style outside the four or a file that cannot be loaded. `volume` is a percentage,
    // clamped to 0 … 100.
    [[nodiscard]] static std::unique_ptr<RecordingCues> create(
        SoundPlayer& player, const std::filesystem::path& root, std::string_view style, int volume);

    // The playback volume of a percentage: clamped to 0 … 100, then divided by 100.
    [[nodiscard]] static float playbackVolume(int volume) noexcept;

    void began(); // plays the start cue
    void ended(); // stops the start cue, then plays the end cue
    void stop(); // stops both

private:
    RecordingCues(std::shared_ptr<PlayableSound> start, std::shared_ptr<PlayableSound> finish)
        : m_start(std::move(start)), m_finish(std::move(finish))
    {
    }

    std::shared_ptr<PlayableSound> m_start;
    std::shared_ptr<PlayableSound> m_finish;
};

} // namespace velmora

/*
 * Builds the pair of cues all or nothing, so the playing methods can use both sounds without null
 * checks.
 */
#include "audio/RecordingCues.h"

#include <algorithm>
#include <string>

namespace velmora {

namespace {

std::filesystem::path cueFile(const std::filesystem::path& root, std::string_view style, std::string_view suffix)
{
    std::string name{style};
    name += suffix;
    // Going through char8_t makes the path take the bytes as UTF-8, whatever the platform's narrow
    // encoding; the Chinese file names need this.
    return root / std::filesystem::path{std::u8string{name.begin(), name.end()}};
}

} // namespace

float RecordingCues::playbackVolume(int volume) noexcept
{
    // Clamped as an integer, then divided as a float: 150 gives 1.0, 35 gives 0.35, -5 gives 0.
    return static_cast<float>(std::clamp(volume, 0, 100)) / 100.0F;
}

std::unique_ptr<RecordingCues> RecordingCues::create(
    SoundPlayer& player, const std::filesystem::path& root, std::string_view style, int volume)
{
    if (std::find(kStyles.begin(), kStyles.end(), style) == kStyles.end())
        return nullptr;
    auto start = player.load(cueFile(root, style, kStartSuffix));
    if (!start)
        return nullptr;
    auto finish = player.load(cueFile(root, style, kFinishSuffix));
    if (!finish)
        return nullptr;
    const auto level = playbackVolume(volume);
    start->setVolume(level);
    finish->setVolume(level);
    return std::unique_ptr<RecordingCues>{new RecordingCues{std::move(start), std::move(finish)}};
}

void RecordingCues::began()
{
    m_start->play();
}

void RecordingCues::ended()
{
    // In a recording shorter than the start cue, the two sounds would otherwise overlap.
    m_start->stop();
    m_finish->play();
}

void RecordingCues::stop()
{
    m_start->stop();
    m_finish->stop();
}

} // namespace velmora

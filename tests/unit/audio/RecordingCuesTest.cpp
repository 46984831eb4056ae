/*
 * Checks how cue pairs are created and played, using a fake player that is told which paths it may
 * load and that keeps a journal of volume, play and stop calls. Loads and journal entries belong
 * to one player, so the loops build a new one for each case. Creating a pair already writes
 * journal entries, which the playback test has to step over.
 */
#include "audio/RecordingCues.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeSoundPlayer.h"

namespace velmora {
namespace {

using testing::FakeSoundPlayer;
using Journal = std::vector<std::string>;

const std::filesystem::path kRoot = "/cues";

std::filesystem::path file(const std::string& name)
{
    // Going through std::u8string makes the path take the bytes as UTF-8, which the Chinese file
    // names need where the narrow encoding is a different one.
    return kRoot / std::filesystem::path{std::u8string{name.begin(), name.end()}};
}

FakeSoundPlayer playerWithAllCues()
{
    FakeSoundPlayer player;
    for (const auto style : RecordingCues::kStyles) {
        player.allow(file(std::string{style} + "-开始.wav"));
        player.allow(file(std::string{style} + "-结束.wav"));
    }
    return player;
}

TEST(RecordingCuesTest, EveryStyleLoadsItsTwoFiles)
{
    for (const auto style : RecordingCues::kStyles) {
        auto player = playerWithAllCues();
        EXPECT_NE(RecordingCues::create(player, kRoot, style, 80), nullptr) << style;
        EXPECT_EQ(player.loads(),
            (std::vector<std::filesystem::path>{
                file(std::string{style} + "-开始.wav"), file(std::string{style} + "-结束.wav")}));
    }
}

TEST(RecordingCuesTest, NoCuesForAnUnknownStyleOrAMissingFile)
{
    auto player = playerWithAllCues();
    EXPECT_EQ(RecordingCues::create(player, kRoot, "钢琴", 80), nullptr);
    EXPECT_EQ(RecordingCues::create(player, kRoot, "", 80), nullptr);
    EXPECT_TRUE(player.loads().empty()) << "an unknown style reads no file";

    FakeSoundPlayer startOnly;
    startOnly.allow(file("水滴-开始.wav"));
    EXPECT_EQ(RecordingCues::create(startOnly, kRoot, "水滴", 80), nullptr);
    FakeSoundPlayer finishOnly;
    finishOnly.allow(file("水滴-结束.wav"));
    EXPECT_EQ(RecordingCues::create(finishOnly, kRoot, "水滴", 80), nullptr);
    EXPECT_EQ(RecordingCues::create(startOnly, "/elsewhere", "水滴", 80), nullptr);
}

TEST(RecordingCuesTest, VolumeIsThePercentageClamped)
{
    const struct {
        // 150 is held at 1.00 and -5 at 0.00; 80 within the range becomes 0.80. The journal shows
        // two decimals.
        int percent;
        const char* volume;
    } cases[] = {{80, "0.80"}, {150, "1.00"}, {-5, "0.00"}, {100, "1.00"}, {0, "0.00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        auto player = playerWithAllCues();
        ASSERT_NE(RecordingCues::create(player, kRoot, "暖键", c.percent), nullptr);
        EXPECT_EQ(player.journal(),
            (Journal{std::string{"volume 暖键-开始 "} + c.volume, std::string{"volume 暖键-结束 "} + c.volume}));
    }
}

TEST(RecordingCuesTest, EndingCutsTheStartCueBeforeTheEndCuePlays)
{
    auto player = playerWithAllCues();
    const auto cues = RecordingCues::create(player, kRoot, "木语", 50);
    ASSERT_NE(cues, nullptr);
    cues->began();
    cues->ended();
    cues->stop();
    // The first two entries are the volumes set at creation, one for each cue.
    const Journal played(player.journal().begin() + 2, player.journal().end());
    // ended() stops the start cue before it plays the end cue. stop() then stops both, which is
    // why the start cue's stop appears twice.
    EXPECT_EQ(
        played, (Journal{"play 木语-开始", "stop 木语-开始", "play 木语-结束", "stop 木语-开始", "stop 木语-结束"}));
}

} // namespace
} // namespace velmora

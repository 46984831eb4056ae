/*
 * Shows how the sound, style and volume of the recording cue are read from a Preferences store
 * that may be missing. Each reader looks up its own key and falls back to its default (on, 暖键, 80)
 * when there is no store, no entry or a value it cannot use. Falling back leaves the store as it
 * was.
 */
#include "voice/RecordingCueDefaults.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Preferences.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

TEST(RecordingCueDefaultsTest, WithoutAStoreGivesTheDefaults)
{
    EXPECT_TRUE(RecordingCueDefaults::sound(nullptr));
    EXPECT_EQ(RecordingCueDefaults::style(nullptr), "暖键");
    EXPECT_EQ(RecordingCueDefaults::volume(nullptr), 80);
}

TEST(RecordingCueDefaultsTest, AnEmptyInMemoryStoreGivesTheDefaultsAndStaysEmpty)
{
    const auto preferences = Preferences::inMemory();
    EXPECT_TRUE(RecordingCueDefaults::sound(&preferences));
    EXPECT_EQ(RecordingCueDefaults::style(&preferences), "暖键");
    EXPECT_EQ(RecordingCueDefaults::volume(&preferences), 80);
    EXPECT_TRUE(preferences.keys().empty()) << "reading writes no default back";
}

// Nothing is converted: the text "false" and the number 0 do not switch the sound off, since only
// a JSON Boolean counts.
TEST(RecordingCueDefaultsTest, SoundIsTheStoredBooleanOnly)
{
    const struct {
        const char* why;
        nlohmann::json stored;
        bool sound;
    } cases[] = {
        {"off", false, false},
        {"on", true, true},
        {"text", "false", true},
        {"number", 0, true},
        {"null", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets a fresh store, so no entry is left from the case before.
        auto preferences = Preferences::inMemory();
        preferences.set("recording-sound", c.stored);
        EXPECT_EQ(RecordingCueDefaults::sound(&preferences), c.sound);
    }
}

// Only the type is checked: an unknown name, or one with blanks around it, comes back as stored,
// so the caller has to cope with a style that does not exist.
TEST(RecordingCueDefaultsTest, StyleIsAnyStoredStringUnchecked)
{
    const struct {
        const char* why;
        nlohmann::json stored;
        const char* style;
    } cases[] = {
        {"a known style", "暖键", "暖键"},
        {"no known style", "木鱼-2", "木鱼-2"},
        {"untrimmed", " 暖键 ", " 暖键 "},
        {"empty", "", ""},
        {"not a string", 3, "暖键"},
        {"null", nullptr, "暖键"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto preferences = Preferences::inMemory();
        preferences.set("recording-cue", c.stored);
        EXPECT_EQ(RecordingCueDefaults::style(&preferences), c.style);
    }
}

TEST(RecordingCueDefaultsTest, VolumeIsAStoredIntegerFrom0To100)
{
    // A number out of range gives the default, not the nearest bound: 101 reads as 80, not 100.
    // The last value, 2^64 - 1, fits only an unsigned 64-bit integer; a cast to a signed one would
    // make it -1.
    const struct {
        const char* why;
        nlohmann::json stored;
        int volume;
    } cases[] = {
        {"silent", 0, 0},
        {"half", 50, 50},
        {"full", 100, 100},
        {"above full", 101, 80},
        {"negative", -1, 80},
        {"a number stored as text", "50", 80},
        {"a fraction", 50.5, 80},
        {"a Boolean", true, 80},
        {"beyond 64 bits", nlohmann::json::parse("18446744073709551615"), 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto preferences = Preferences::inMemory();
        preferences.set("recording-volume", c.stored);
        EXPECT_EQ(RecordingCueDefaults::volume(&preferences), c.volume);
    }
}

TEST(RecordingCueDefaultsTest, ReadsWhatTheApplicationStoredInItsFile)
{
    const testing::TempDirectory folder;
    const auto file = folder / "preferences.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream{file} << R"({"recording-sound": false, "recording-cue": "清脆", "recording-volume": 35})";

    const auto preferences = Preferences::open(file);
    EXPECT_FALSE(RecordingCueDefaults::sound(&preferences));
    EXPECT_EQ(RecordingCueDefaults::style(&preferences), "清脆");
    EXPECT_EQ(RecordingCueDefaults::volume(&preferences), 35);
}

} // namespace
} // namespace velmora

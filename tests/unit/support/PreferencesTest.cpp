#include "support/Preferences.h"

#include <gtest/gtest.h>

#include "support/Files.h"
#include "support/Log.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

using testing::TempDirectory;

TEST(PreferencesTest, EverySetIsOnDiskAtOnceAndReadsAreTyped)
{
    const TempDirectory folder;
    const auto file = folder / "Velmora" / "preferences.json";
    {
        auto preferences = Preferences::open(file);
        preferences.set("automatic-insertion", true);
        preferences.set("recording-volume", 0.5);
        preferences.set("voice-mode", "smart");
        preferences.set("count", 3);
    }
    const auto reopened = Preferences::open(file);
    EXPECT_EQ(reopened.boolean("automatic-insertion"), true);
    EXPECT_EQ(reopened.number("recording-volume"), 0.5);
    EXPECT_EQ(reopened.number("count"), 3.0);
    EXPECT_EQ(reopened.integer("count"), 3);
    EXPECT_EQ(reopened.string("voice-mode"), "smart");
    // The wrong type reads as absent.
    EXPECT_EQ(reopened.boolean("voice-mode"), std::nullopt);
    EXPECT_EQ(reopened.integer("recording-volume"), std::nullopt);
    EXPECT_EQ(reopened.string("missing"), std::nullopt);
}

TEST(PreferencesTest, RemoveIsWrittenToo)
{
    const TempDirectory folder;
    const auto file = folder / "preferences.json";
    auto preferences = Preferences::open(file);
    preferences.set("words.A1", nlohmann::json::array({"x"}));
    preferences.remove("words.A1");
    EXPECT_FALSE(Preferences::open(file).contains("words.A1"));
}

TEST(PreferencesTest, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty)
{
    const struct {
        const char* why;
        const char* contents;
    } cases[] = {
        {"not JSON", "{\"voice-mode\": "},
        {"not an object", "[1,2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const TempDirectory folder;
        const auto file = folder / "preferences.json";
        writeFileAtomically(file, c.contents);
        const ScopedLogCapture log;
        auto preferences = Preferences::open(file);
        EXPECT_TRUE(preferences.keys().empty());
        EXPECT_TRUE(log.sink().contains("Preferences unreadable"));
        // The user's file is kept beside, and new values do not touch it.
        preferences.set("voice-mode", "original");
        int asideCount = 0;
        for (const auto& entry : std::filesystem::directory_iterator{folder.path()}) {
            if (entry.path().filename().string().starts_with("preferences.json.unreadable-")) {
                ++asideCount;
                EXPECT_EQ(readFileIfExists(entry.path()), c.contents);
            }
        }
        EXPECT_EQ(asideCount, 1);
    }
}

TEST(PreferencesTest, InMemoryStoreWritesNothing)
{
    const TempDirectory folder;
    auto preferences = Preferences::inMemory();
    preferences.set("voice-mode", "smart");
    EXPECT_EQ(preferences.string("voice-mode"), "smart");
    EXPECT_FALSE(preferences.isPersistent());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder.path()}, {}), 0);
}

} // namespace
} // namespace velmora

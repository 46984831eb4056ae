/*
 * Checks a key-value store kept in a JSON file. Values are mostly read back by opening the same
 * path a second time, which shows that they reached the disk and not just the memory of the first
 * object. Other tests block the write or put something unreadable at the path, and check that the
 * store logs it, goes on working and keeps what was there under another name.
 */
#include "support/Preferences.h"

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/Files.h"
#include "support/Log.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

using testing::TempDirectory;

TEST(PreferencesTest, EverySetIsOnDiskAtOnceAndReadsAreTyped)
{
    const TempDirectory folder;
    // Nothing in the test creates the Velmora folder, so the store has to make it for the values
    // to be saved.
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
    // An integer can be read as a number too, so 3 gives 3.0. The reverse does not hold: 0.5 read
    // as an integer is absent, not rounded.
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
    // Asks a freshly opened store, because the old object would only show that the key has left
    // its memory.
    EXPECT_FALSE(Preferences::open(file).contains("words.A1"));
}

// A set that changes nothing leaves the file alone (each write is synced, and a start
// stores many unchanged values); a write that failed is made again by the next set.
TEST(PreferencesTest, AnUnchangedValueIsNotWrittenAgainUnlessTheLastWriteFailed)
{
    const TempDirectory folder;
    // Tells one file from its replacement by the inode number. It gives 0 when stat fails, so a
    // file that was never written is caught by the assertion below and does not compare equal to
    // itself.
    const auto identity = [](const std::filesystem::path& path) {
        struct stat status { };
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    const auto file = folder / "preferences.json";
    auto preferences = Preferences::open(file);
    preferences.set("voice-mode", "smart");
    const auto written = identity(file);
    ASSERT_NE(written, ino_t{0});
    preferences.set("voice-mode", "smart");
    EXPECT_EQ(identity(file), written); // atomic writes replace the file: a new inode
    preferences.set("voice-mode", "raw");
    EXPECT_NE(identity(file), written);
    preferences.set("empty", nullptr); // a null is a value of its own, not a missing key
    EXPECT_TRUE(Preferences::open(file).contains("empty"));

    // The folder is a plain file for a moment: the write fails, the value is kept.
    const auto blocked = folder / "blocked";
    writeFileAtomically(blocked, "");
    auto elsewhere = Preferences::open(blocked / "preferences.json");
    {
        const ScopedLogCapture log;
        elsewhere.set("voice-mode", "smart");
        // The failed write is reported through the log and not by an exception, so the caller of
        // set carries on with the value in memory.
        EXPECT_TRUE(log.sink().contains("Preferences not saved"));
    }
    std::filesystem::remove(blocked);
    // Memory already holds this very value, so a comparison of values alone would skip the write.
    // It has to happen because the last write failed, and the next line looks for it on disk.
    elsewhere.set("voice-mode", "smart");
    EXPECT_EQ(Preferences::open(blocked / "preferences.json").string("voice-mode"), "smart");
}

TEST(PreferencesTest, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty)
{
    // The first text is cut short and does not parse. The second is valid JSON, but an array has
    // no keys to read preferences from.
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
        // The capture has to be in place before open, which is where the message is logged.
        const ScopedLogCapture log;
        auto preferences = Preferences::open(file);
        EXPECT_TRUE(preferences.keys().empty());
        EXPECT_TRUE(log.sink().contains("Preferences unreadable"));
        // The user's file is kept beside, and new values do not touch it.
        preferences.set("voice-mode", "original");
        int asideCount = 0;
        for (const auto& entry : std::filesystem::directory_iterator{folder.path()}) {
            // The name continues after this prefix with a part the test does not know, so the
            // folder is searched instead of one path being opened.
            if (entry.path().filename().string().starts_with("preferences.json.unreadable-")) {
                ++asideCount;
                EXPECT_EQ(readFileIfExists(entry.path()), c.contents);
            }
        }
        // Exactly one: the set above must not move anything aside a second time.
        EXPECT_EQ(asideCount, 1);
    }
}

TEST(PreferencesTest, WhatIsNoRegularFileIsMovedAsideAndNeverWaitedOn)
{
    // Both kinds would hang a plain read. Opening a FIFO for reading waits until someone opens it
    // for writing, and /dev/zero never comes to an end. The file type is kept with each case to
    // check that the thing itself was moved, not a copy of its contents.
    const struct {
        const char* why;
        std::function<void(const std::filesystem::path&)> make;
        std::filesystem::file_type type;
    } cases[] = {
        {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
            std::filesystem::file_type::fifo},
        {"a symlink", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
            std::filesystem::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const TempDirectory folder;
        const auto file = folder / "preferences.json";
        c.make(file);
        const ScopedLogCapture log;
        auto preferences = Preferences::open(file);
        EXPECT_TRUE(preferences.keys().empty());
        EXPECT_TRUE(log.sink().contains("Preferences unreadable"));
        preferences.set("voice-mode", "original");
        EXPECT_EQ(Preferences::open(file).string("voice-mode"), "original");
        int asideCount = 0;
        for (const auto& entry : std::filesystem::directory_iterator{folder.path()}) {
            if (entry.path().filename().string().starts_with("preferences.json.unreadable-")) {
                ++asideCount;
                // symlink_status looks at the entry itself. Plain status would follow the link and
                // report the type of /dev/zero, a character device.
                EXPECT_EQ(entry.symlink_status().type(), c.type);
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

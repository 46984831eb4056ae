/*
 * Checks the file helpers on the real file system, each test but the one for the XDG folders in
 * its own temporary folder. Failures arrive as FileError with the errno value in errorNumber,
 * while reading a missing file is no failure and gives nullopt. Much of it guards data that
 * already exists: a failed write keeps the old content, a rename refuses a taken target, and
 * moving aside picks a free name.
 */
#include "support/Files.h"

#include <cerrno>
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDirectory.h"

namespace velmora {
namespace {

using testing::ScopedEnvironment;
using testing::TempDirectory;

// st_mode also holds the file type; the mask leaves only the permission, set-id and sticky bits,
// so the result compares with a plain 0600.
mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(FilesTest, XdgFoldersUseAbsoluteVariablesAndFallBackUnderHome)
{
    const ScopedEnvironment home{"HOME", "/home/user"};
    {
        const ScopedEnvironment data{"XDG_DATA_HOME", "/data"};
        const ScopedEnvironment config{"XDG_CONFIG_HOME", "relative/config"}; // ignored: not absolute
        EXPECT_EQ(xdgDataHome(), "/data");
        EXPECT_EQ(xdgConfigHome(), "/home/user/.config");
    }
    // An empty variable counts like one that is not set.
    const ScopedEnvironment cache{"XDG_CACHE_HOME", ""};
    EXPECT_EQ(xdgCacheHome(), "/home/user/.cache");
}

TEST(FilesTest, AtomicWriteReplacesTheWholeFileWithTheChosenMode)
{
    const TempDirectory folder;
    const auto file = folder / "book.json";
    writeFileAtomically(file, "first", 0600);
    writeFileAtomically(file, "second version", 0600);
    EXPECT_EQ(readFileIfExists(file), "second version");
    EXPECT_EQ(modeOf(file), 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder.path()}, {}), 1);
}

// The write fails half-way in a child held to a file-size limit: unlike a read-only folder,
// that also holds for root, who runs CI.
TEST(FilesTest, AFailedAtomicWriteLeavesTheOldFileAndNoTemporary)
{
    const TempDirectory folder;
    const auto file = folder / "book.json";
    writeFileAtomically(file, "kept", 0600);

    // The limit is set in a child because it would otherwise stay in force for the tests that
    // follow; an ordinary process cannot raise its hard limit again. The child leaves through
    // _exit on each path, so it never goes on into the rest of the test run, and its exit code
    // carries the result.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of the signal's default end
        // Soft and hard limit are both 2 bytes, while the text to write has 36.
        const rlimit limit{2, 2};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        try {
            writeFileAtomically(file, "a longer text that cannot be written", 0600);
        } catch (const FileError& error) {
            ::_exit(error.errorNumber == EFBIG ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so the code is read only after this check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error reported, 2: another error, 3: no limit";
    EXPECT_EQ(readFileIfExists(file), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder.path()}, {}), 1);
}

TEST(FilesTest, ReadingAMissingFileIsNothingAndAFolderIsAnError)
{
    const TempDirectory folder;
    EXPECT_EQ(readFileIfExists(folder / "missing"), std::nullopt);
    // A folder does exist, so nullopt would wrongly report it as missing.
    EXPECT_THROW((void)readFileIfExists(folder.path()), FileError);
}

TEST(FilesTest, RenameNoReplaceNeverOverwrites)
{
    const TempDirectory folder;
    writeFileAtomically(folder / "a", "A");
    writeFileAtomically(folder / "b", "B");
    // Written as try and catch because the error number matters too: EEXIST tells a taken target
    // from other failures.
    try {
        renameNoReplace(folder / "a", folder / "b");
        FAIL() << "replaced an existing file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorNumber, EEXIST);
    }
    EXPECT_EQ(readFileIfExists(folder / "b"), "B");
    renameNoReplace(folder / "a", folder / "c");
    EXPECT_EQ(readFileIfExists(folder / "c"), "A");
    EXPECT_EQ(readFileIfExists(folder / "a"), std::nullopt);
}

TEST(FilesTest, MoveAsideKeepsEveryEarlierCopy)
{
    const TempDirectory folder;
    const auto file = folder / "vocabulary.json";
    writeFileAtomically(file, "one");
    const auto first = moveAside(file, "100");
    writeFileAtomically(file, "two");
    // The same second argument as before, so the obvious name is already taken; the second copy
    // must get another one and leave the first alone.
    const auto second = moveAside(file, "100");
    EXPECT_NE(first, second);
    EXPECT_EQ(readFileIfExists(first), "one");
    EXPECT_EQ(readFileIfExists(second), "two");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FilesTest, CreateDirectoriesGivesNewFoldersTheMode)
{
    const TempDirectory folder;
    const auto nested = folder / "a" / "b";
    createDirectories(nested, 0700);
    EXPECT_EQ(modeOf(nested), 0700u);
    // The folder made on the way gets the mode as well, not just the last one.
    EXPECT_EQ(modeOf(folder / "a"), 0700u);
    // A plain file in the place of the folder is an error, although the path exists.
    writeFileAtomically(folder / "file", "x");
    EXPECT_THROW(createDirectories(folder / "file"), FileError);
}

} // namespace
} // namespace velmora

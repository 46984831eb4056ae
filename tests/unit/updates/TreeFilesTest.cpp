/*
 * Checks that removeTree deletes trees of great depth, single files and symlinks without following
 * links out of them, and that it accepts paths that do not exist.
 */
#include "updates/TreeFiles.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDirectory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(TreeFilesTest, RemovesATreeDeeperThanAnAbsolutePathCanNameWithoutLeavingIt)
{
    const testing::TempDirectory folder;
    fs::create_directories(folder / "outside");
    std::ofstream{folder / "outside" / "kept"} << "kept";
    fs::create_directories(folder / "tree");

    // Twenty folders of 250 bytes: 5,000 bytes below the tree, made by descriptors as the
    // extraction makes them. The deepest holds a file, a symlink out and a read-only folder.
    Fd current{::open((folder / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_TRUE(current);
    for (int depth = 0; depth < 20; ++depth) {
        // 250 bytes stays below the usual 255-byte limit for one name, while the whole path passes
        // the 4,096 bytes Linux allows in a call. That is why each folder is made relative to its
        // parent's descriptor.
        const std::string name(250, static_cast<char>('a' + depth));
        ASSERT_EQ(::mkdirat(current.get(), name.c_str(), 0755), 0);
        // openat runs while current still holds the parent; the assignment replaces it afterwards.
        current = Fd{::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        ASSERT_TRUE(current);
    }
    const Fd file{::openat(current.get(), "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400)};
    ASSERT_TRUE(file);
    // If removal followed this link, the file kept would be lost, which the last check would show.
    ASSERT_EQ(::symlinkat((folder / "outside").c_str(), current.get(), "out"), 0);
    ASSERT_EQ(::mkdirat(current.get(), "sealed", 0500), 0);

    removeTree(folder / "tree");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "tree")));
    EXPECT_TRUE(fs::exists(folder / "outside" / "kept"));
}

TEST(TreeFilesTest, RemovesASingleFileOrSymlinkAndIgnoresWhatIsMissing)
{
    const testing::TempDirectory folder;
    std::ofstream{folder / "file"} << "x";
    fs::create_symlink(folder / "file", folder / "link");
    removeTree(folder / "link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
    EXPECT_TRUE(fs::exists(folder / "file"));
    removeTree(folder / "file");
    EXPECT_FALSE(fs::exists(folder / "file"));
    // There is nothing to compare afterwards: an exception from either call would fail the test.
    // The second path lacks its parent too.
    removeTree(folder / "missing");
    removeTree(folder / "missing" / "below");
}

} // namespace
} // namespace velmora

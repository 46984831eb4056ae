#include "updates/InstallRoot.h"

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/PackageFixture.h"
#include "support/TempDirectory.h"
#include "updates/TreeFiles.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class InstallRootTest : public ::testing::Test {
protected:
    InstallRootTest()
    {
        testing::writeStubPayload(m_folder / "old", 41);
        testing::writeStubPayload(m_folder / "new", 42);
        m_old = testing::describeForComparison(m_folder / "old");
        m_new = testing::describeForComparison(m_folder / "new");
    }

    [[nodiscard]] fs::path root() const { return m_folder / "root"; }

    // What "current" runs: the whole tree behind it.
    [[nodiscard]] std::string currentTree() const { return testing::describeForComparison(root() / "current/"); }

    testing::TempDirectory m_folder;
    std::string m_old;
    std::string m_new;
};

TEST_F(InstallRootTest, SwapsToTheNewVersionAndKeepsOnlyThePreviousOne)
{
    InstallRoot installRoot{root()};
    installRoot.install(m_folder / "old", 40);
    installRoot.install(m_folder / "old", 41);
    installRoot.install(m_folder / "new", 42);
    EXPECT_EQ(currentTree(), m_new);
    EXPECT_EQ(installRoot.currentVersion(), root() / "versions/42");
    EXPECT_TRUE(fs::exists(root() / "versions/41"));
    EXPECT_FALSE(fs::exists(root() / "versions/40"));
    EXPECT_FALSE(fs::exists(root() / "install.journal"));
    EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/42"); // relative: the root may move
    EXPECT_TRUE(fs::exists(m_folder / "new")); // copied, not taken
}

TEST_F(InstallRootTest, TheSameBuildAgainGetsAFolderOfItsOwn)
{
    InstallRoot installRoot{root()};
    installRoot.install(m_folder / "old", 41);
    installRoot.install(m_folder / "new", 41);
    EXPECT_EQ(currentTree(), m_new);
    EXPECT_EQ(installRoot.currentVersion(), root() / "versions/41.2");
}

TEST_F(InstallRootTest, KnowsWhetherAProgramRunsFromTheCurrentVersion)
{
    InstallRoot installRoot{root()};
    EXPECT_FALSE(installRoot.runsFromCurrent(m_folder / "old/bin/velmora")); // nothing installed yet
    installRoot.install(m_folder / "old", 41);
    EXPECT_TRUE(installRoot.runsFromCurrent(root() / "versions/41/bin/velmora"));
    EXPECT_TRUE(installRoot.runsFromCurrent(installRoot.executable()));
    EXPECT_FALSE(installRoot.runsFromCurrent(m_folder / "old/bin/velmora")); // an unpacked download
    installRoot.install(m_folder / "new", 42);
    EXPECT_FALSE(installRoot.runsFromCurrent(root() / "versions/41/bin/velmora")); // swapped under it
}

TEST_F(InstallRootTest, AFailedCopyLeavesTheCurrentVersionAndNothingElse)
{
    InstallRoot installRoot{root()};
    installRoot.install(m_folder / "old", 41);
    fs::create_directories(m_folder / "broken");
    fs::copy(m_folder / "new", m_folder / "broken", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ::mkfifo((m_folder / "broken/lib/pipe").c_str(), 0600); // not a file, folder or symlink
    EXPECT_ANY_THROW(installRoot.install(m_folder / "broken", 42));
    EXPECT_EQ(currentTree(), m_old);
    EXPECT_FALSE(fs::exists(root() / "install.journal"));
    EXPECT_EQ(std::distance(fs::directory_iterator{root() / "versions"}, fs::directory_iterator{}), 1);
}

TEST_F(InstallRootTest, ASwapThatFailsAfterTheJournalIsLeftToTheNextStart)
{
    InstallRoot installRoot{root()};
    installRoot.install(m_folder / "old", 41);
    // A folder where the new link goes: the swap cannot be made now.
    fs::create_directories(root() / "current.new" / "in-the-way");
    EXPECT_THROW(installRoot.install(m_folder / "new", 42), SwapPending);
    EXPECT_EQ(currentTree(), m_old);
    EXPECT_TRUE(fs::exists(root() / "install.journal"));

    fs::remove_all(root() / "current.new");
    InstallRoot{root()}.recover(); // the next start
    EXPECT_EQ(currentTree(), m_new);
    EXPECT_FALSE(fs::exists(root() / "install.journal"));
}

TEST_F(InstallRootTest, AJournalThatCannotBeClearedAfterTheSwapDoesNotUndoIt)
{
    InstallRoot installRoot{root()};
    installRoot.install(m_folder / "old", 41);
    installRoot.setStepObserverForTesting([this](InstallStep step) {
        if (step != InstallStep::swapped)
            return;
        fs::remove(root() / "install.journal");
        fs::create_directories(root() / "install.journal" / "in-the-way");
    });
    EXPECT_EQ(installRoot.install(m_folder / "new", 42), root() / "versions/42");
    EXPECT_EQ(currentTree(), m_new);
}

// The installer dies (SIGKILL, nothing flushed by us) at each step; the next start's
// recovery then runs the old version or the new one, whole, and a later install works.
TEST_F(InstallRootTest, AnInstallerKilledAtAnyStepLeavesTheOldOrTheNewVersionWhole)
{
    const InstallStep steps[] = {InstallStep::journalStaging, InstallStep::copying, InstallStep::copied,
        InstallStep::sealed, InstallStep::journalSwapping, InstallStep::linked, InstallStep::swapped,
        InstallStep::journalCleared, InstallStep::pruned};
    for (const auto killedAt : steps) {
        SCOPED_TRACE(static_cast<int>(killedAt));
        removeTree(root());
        InstallRoot{root()}.install(m_folder / "old", 41);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            InstallRoot installer{root()};
            installer.setStepObserverForTesting([killedAt](InstallStep step) {
                if (step == killedAt)
                    ::raise(SIGKILL);
            });
            installer.install(m_folder / "new", 42);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        InstallRoot nextStart{root()};
        nextStart.recover();
        const auto tree = currentTree();
        EXPECT_TRUE(tree == m_old || tree == m_new) << tree;
        // Once the new version was sealed, the swap is finished, not undone.
        const bool sealed = killedAt >= InstallStep::journalSwapping;
        EXPECT_EQ(tree, sealed ? m_new : m_old);
        EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "install.journal")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "current.new")));
        EXPECT_FALSE(fs::exists(root() / "versions/42.partial"));
        EXPECT_EQ(fs::exists(root() / "versions/42"), sealed);

        nextStart.install(m_folder / "new", 43);
        EXPECT_EQ(currentTree(), m_new);
    }
}

TEST_F(InstallRootTest, RecoveryIgnoresADamagedJournalAndKeepsTheCurrentVersion)
{
    InstallRoot installRoot{root()};
    installRoot.install(m_folder / "old", 41);
    for (const char* text :
        {"not json", R"({"phase":"swapping","version":"../../elsewhere"})", R"({"phase":"swapping","version":"41"})"}) {
        SCOPED_TRACE(text);
        std::ofstream{root() / "install.journal"} << text;
        installRoot.recover();
        EXPECT_EQ(currentTree(), m_old);
        EXPECT_FALSE(fs::exists(root() / "install.journal"));
        EXPECT_TRUE(fs::exists(m_folder / "old"));
    }
}

} // namespace
} // namespace velmora

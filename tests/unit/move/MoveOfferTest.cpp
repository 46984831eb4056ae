/*
 * Checks when a program run from an unpacked download offers to install itself, and what accepting
 * or declining does. The fixture builds a signed package in a temporary folder and runs the offer
 * against fakes that write to one shared log, so the order of asking, quitting, repointing and
 * relaunching can be compared as a list. What is on disk is captured inside the relaunch callback,
 * because the installed tree and menu entry must be complete by that moment.
 */
#include "app/move/MoveOffer.h"

#include <gtest/gtest.h>

#include "support/FakeMove.h"
#include "support/Files.h"
#include "support/PackageFixture.h"
#include "support/TempDirectory.h"
#include "updates/InstallRoot.h"
#include "updates/PackageManifest.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
// Also names the install root's folder under the data home, and the manifest has to carry the same
// identifier as the move target or the move fails.
constexpr auto kBundle = "app.velmora.consumer";

// An unpacked online package of build 42 in <folder>/download, as a user would have it.
fs::path writeUnpackedPackage(const fs::path& folder, std::string_view bundle = kBundle, std::int64_t build = 42)
{
    // The payload comes first because the manifest is made from the files in it, and the signature
    // covers exactly the manifest text that is written. Change either afterwards and the package
    // no longer fits together.
    const auto payload = folder / "payload";
    testing::writeStubPayload(payload, build);
    const auto text = encodePackageManifest(testing::manifestOf(payload, bundle, build, "online"));
    writeFileAtomically(folder / "MANIFEST.json", text, 0644);
    writeFileAtomically(folder / "MANIFEST.sig", testing::testSigningKey().sign(text), 0644);
    return payload / "bin/velmora";
}

// The failure table's lambdas prepare through the fixture: its helpers are public.
class MoveOfferTest : public ::testing::Test {
public:
    // The temporary folder is a member, so it exists by the time this body runs and download() can
    // be used here.
    MoveOfferTest() { m_executable = writeUnpackedPackage(download()); }

    [[nodiscard]] fs::path download() const { return m_folder / "Downloads/velmora-42"; }
    [[nodiscard]] fs::path dataHome() const { return m_folder / "data"; }
    [[nodiscard]] fs::path root() const { return dataHome() / kBundle; }
    [[nodiscard]] MoveTarget target() const
    {
        return {.bundleIdentifier = kBundle, .appName = "墨川 随心落笔", .installRoot = root(), .dataHome = dataHome()};
    }
    [[nodiscard]] UnpackedPackage package() const
    {
        return {.folder = download(), .payload = download() / "payload", .executable = m_executable};
    }

    // Runs the offer with the user's answer; the relaunch answers `starts`.
    MoveOutcome offer(bool accept, bool starts = true)
    {
        // The dialogs, the running copies and both actions append to the same log, which is what
        // makes their relative order visible.
        testing::FakeMoveDialogs dialogs{m_log, accept};
        testing::FakeRunningCopies copies{m_log};
        const MoveActions actions{
            .relaunch =
                [this, starts](const fs::path& executable) {
                    // By now the tree and its menu entry are in place.
                    m_log.push_back("relaunch " + executable.lexically_relative(m_folder.path()).string());
                    // The trailing slash makes the path resolve to the directory itself should
                    // current be a link.
                    m_treeAtRelaunch = testing::describeForComparison(root() / "current/");
                    // Stays without a value if the entry is not there yet, which the installing
                    // test treats as a failure.
                    m_entryAtRelaunch = readFileIfExists(dataHome() / "applications" / "app.velmora.consumer.desktop");
                    return starts;
                },
            .repointAutostart =
                [this](const fs::path& from, const fs::path& to) {
                    // Logged relative to the temporary folder, whose changing name would otherwise
                    // end up in the expected strings.
                    m_log.push_back("repoint " + from.lexically_relative(m_folder.path()).string() + " -> "
                        + to.lexically_relative(m_folder.path()).string());
                },
        };
        return offerMove(package(), target(), dialogs, copies, actions);
    }

    testing::TempDirectory m_folder;
    fs::path m_executable;
    std::vector<std::string> m_log;
    std::string m_treeAtRelaunch;
    std::optional<std::string> m_entryAtRelaunch;
};

TEST_F(MoveOfferTest, OffersOnlyAnOnlineCopyRunFromAnUnpackedPackageOutsideTheInstallRoot)
{
    // A build tree: the program without a package around it.
    testing::writeStubPayload(m_folder / "build/test", 41);
    // A package whose signature file is missing.
    const auto unsigned_ = writeUnpackedPackage(m_folder / "unsigned");
    // The manifest stays, so the missing signature file is what turns the offer down.
    fs::remove(m_folder / "unsigned/MANIFEST.sig");
    // The program outside bin/ of the payload.
    writeUnpackedPackage(m_folder / "moved");
    // The copy lies as deep as the original, in payload/other instead of payload/bin, with the
    // manifest still in the folder above payload: the right depth alone does not earn an offer.
    fs::create_directories(m_folder / "moved/payload/other");
    fs::copy_file(m_folder / "moved/payload/bin/velmora", m_folder / "moved/payload/other/velmora");
    // The install root reached through a symlinked data folder.
    fs::create_symlink(m_folder / "Downloads", m_folder / "linked-data");

    // The install root varies as well as the program. With Downloads as the root,
    // Downloads/velmora-42/payload/bin/velmora lies inside it; linked-data points to the same
    // folder, so comparing the paths as text would miss that and links have to be resolved.
    const struct {
        const char* why;
        PackageChannel channel;
        fs::path executable;
        fs::path installRoot;
        bool offered;
    } cases[] = {
        {"an unpacked download", PackageChannel::online, m_executable, root(), true},
        {"the same through a symlinked folder", PackageChannel::online,
            m_folder / "linked-data/velmora-42/payload/bin/velmora", root(), true},
        {"the local-test build", PackageChannel::localTest, m_executable, root(), false},
        {"a build tree", PackageChannel::online, m_folder / "build/test/bin/velmora", root(), false},
        {"a package without its signature file", PackageChannel::online, unsigned_, root(), false},
        {"a program outside bin/", PackageChannel::online, m_folder / "moved/payload/other/velmora", root(), false},
        {"a distribution's package", PackageChannel::online, "/usr/bin/velmora", root(), false},
        {"inside the install root", PackageChannel::online, m_executable, m_folder / "Downloads", false},
        {"inside the install root, reached through a symlink", PackageChannel::online, m_executable,
            m_folder / "linked-data", false},
        {"no program", PackageChannel::online, fs::path{}, root(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto decision = decideMoveOffer(c.channel, c.executable, c.installRoot);
        EXPECT_EQ(decision.has_value(), c.offered);
    }
    // The decision also carries the package's paths, all derived from the program's: payload is
    // two levels above payload/bin/velmora, and the package folder is one above that.
    const auto decision = decideMoveOffer(PackageChannel::online, m_executable, root());
    ASSERT_TRUE(decision);
    EXPECT_EQ(*decision, package());
}

TEST_F(MoveOfferTest, LaterChangesNothing)
{
    EXPECT_EQ(offer(false), MoveOutcome::declined);
    // Asking is the only step taken: no running copy is told to quit and no autostart entry is
    // repointed.
    EXPECT_EQ(m_log, std::vector<std::string>{"ask"});
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(fs::exists(dataHome() / "applications"));
}

TEST_F(MoveOfferTest, InstallingQuitsTheRunningCopyThenInstallsAndStartsTheInstalledCopy)
{
    // An older version is installed already: it stays as the previous one.
    testing::writeStubPayload(m_folder / "old", 41);
    InstallRoot{root()}.install(m_folder / "old", 41);

    EXPECT_EQ(offer(true), MoveOutcome::relaunched);
    // Autostart is repointed before the relaunch, and both use the path through current/ rather
    // than a numbered version folder.
    EXPECT_EQ(m_log,
        (std::vector<std::string>{"ask", "quit 5000 ms",
            "repoint Downloads/velmora-42/payload/bin/velmora -> data/app.velmora.consumer/current/bin/velmora",
            "relaunch data/app.velmora.consumer/current/bin/velmora"}));
    EXPECT_EQ(m_treeAtRelaunch, testing::describeForComparison(download() / "payload"));
    ASSERT_TRUE(m_entryAtRelaunch);
    // The line break at the end of the searched text pins the whole line: nothing may follow the
    // program's path.
    EXPECT_NE(m_entryAtRelaunch->find("Exec=" + (root() / "current/bin/velmora").string() + "\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(root() / "versions/41/bin/velmora"));
    // Copied, not moved: the running copy's folder is untouched.
    EXPECT_TRUE(fs::exists(m_executable));
}

TEST_F(MoveOfferTest, AFailureIsShownAndThisCopyRunsOn)
{
    // Each row spoils one thing in a freshly written package or data folder, after which the offer
    // is accepted.
    const struct {
        const char* why;
        std::function<void(MoveOfferTest&)> damage;
    } cases[] = {
        {"another application's package",
            [](MoveOfferTest& t) {
                const auto other = testing::manifestOf(t.download() / "payload", "org.example.other", 42, "online");
                writeFileAtomically(t.download() / "MANIFEST.json", encodePackageManifest(other), 0644);
            }},
        {"a manifest that does not decode",
            [](MoveOfferTest& t) {
                // Cut off after the first key, so the text is not complete JSON.
                writeFileAtomically(t.download() / "MANIFEST.json", "{\"bundleIdentifier\":", 0644);
            }},
        {"an install root that cannot be made",
            [](MoveOfferTest& t) {
                // The parent folder has to exist before a plain file can take the place where the
                // install root's directory belongs.
                fs::create_directories(t.dataHome());
                writeFileAtomically(t.root(), "a file in the way", 0644);
            }},
        {"a menu folder that cannot be made",
            [](MoveOfferTest& t) {
                // The package is intact and the install root can be made, so the menu entry alone
                // fails, and that is still enough to prevent the relaunch.
                fs::create_directories(t.dataHome());
                writeFileAtomically(t.dataHome() / "applications", "a file in the way", 0644);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both folders are rebuilt so that one row's damage cannot reach the next. Removing a
        // folder that does not exist is no error, which covers the first round, and the package
        // returns to the same path, so m_executable stays right.
        fs::remove_all(dataHome());
        fs::remove_all(download());
        writeUnpackedPackage(download());
        c.damage(*this);
        m_log.clear();
        EXPECT_EQ(offer(true), MoveOutcome::failed);
        // The failure shows up only after the other copy has been asked to quit, and neither the
        // repoint nor the relaunch follows it.
        EXPECT_EQ(m_log, (std::vector<std::string>{"ask", "quit 5000 ms", "failure"}));
    }
}

TEST_F(MoveOfferTest, AnInstalledCopyThatCannotBeStartedLeavesThisOneRunning)
{
    // The second argument makes the relaunch callback answer false after it has logged its call.
    EXPECT_EQ(offer(true, false), MoveOutcome::notStarted);
    // The relaunch is the last entry, so no failure dialog comes after it, and the installed tree
    // is kept.
    EXPECT_EQ(m_log.back(), "relaunch data/app.velmora.consumer/current/bin/velmora");
    EXPECT_TRUE(fs::exists(root() / "current/bin/velmora"));
}

} // namespace
} // namespace velmora

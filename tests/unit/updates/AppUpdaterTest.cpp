#include "updates/AppUpdater.h"

#include <functional>
#include <limits>

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "support/FakePackageDownloader.h"
#include "support/ManualExecutor.h"
#include "support/PackageFixture.h"
#include "support/TempDirectory.h"
#include "updates/InstallRoot.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Stage = AppUpdater::Stage;
using Failure = AppUpdater::Failure;

constexpr auto kHost = "download.velmora.app";
constexpr auto kBundle = "app.velmora.consumer.localtest";
constexpr auto kUrl = "http://127.0.0.1:4317/download/velmora-42.vpkg";
const std::string kDownloadFailed{AppUpdater::messageFor(Failure::download)};
const std::string kRefused{AppUpdater::messageFor(Failure::signature)};
const std::string kNotReplaced{AppUpdater::messageFor(Failure::install)};

TEST(AppUpdaterAcceptableTest, AcceptsOnlyPackagesFromTheChannelsOwnSource)
{
    const struct {
        const char* url;
        PackageChannel channel;
        bool acceptable;
    } cases[] = {
        {"http://127.0.0.1/velmora.vpkg", PackageChannel::localTest, true},
        {"http://127.0.0.1:9999/any/path/velmora.vpkg", PackageChannel::localTest, true},
        {"http://127.0.0.1:9999/any/path/velmora.VPKG", PackageChannel::localTest, false},
        {"http://127.0.0.1:9999/velmora.dmg", PackageChannel::localTest, false},
        {"http://127.0.0.1:9999/vpkg", PackageChannel::localTest, false},
        {"http://127.0.0.1:9999/.vpkg", PackageChannel::localTest, false},
        {"http://localhost:9999/velmora.vpkg", PackageChannel::localTest, false},
        {"http://127.0.0.2/velmora.vpkg", PackageChannel::localTest, false},
        {"https://127.0.0.1/velmora.vpkg", PackageChannel::localTest, false},
        {"/download/velmora.vpkg", PackageChannel::localTest, false},
        {"https://download.velmora.app/download/velmora-42.vpkg", PackageChannel::online, true},
        {"https://download.velmora.app:8443/download/velmora-42.vpkg", PackageChannel::online, true},
        {"http://download.velmora.app/download/velmora-42.vpkg", PackageChannel::online, false},
        {"https://download.velmora.app/velmora-42.vpkg", PackageChannel::online, false},
        {"https://download.velmora.app/downloads/velmora-42.vpkg", PackageChannel::online, false},
        {"https://evil.example/download/velmora-42.vpkg", PackageChannel::online, false},
        {"https://download.velmora.app.evil.example/download/velmora-42.vpkg", PackageChannel::online, false},
        {"https://user@download.velmora.app/download/velmora-42.vpkg", PackageChannel::online, false},
        {"https://download.velmora.app/download/velmora-42.vpkg.zip", PackageChannel::online, false},
        {"http://127.0.0.1/download/velmora-42.vpkg", PackageChannel::online, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = boost::urls::parse_uri_reference(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(AppUpdater::acceptable(*url, c.channel, kHost), c.acceptable);
    }
    // A build without a download host accepts nothing online.
    EXPECT_FALSE(AppUpdater::acceptable(
        boost::urls::url_view{"https://download.velmora.app/download/v.vpkg"}, PackageChannel::online, ""));
}

TEST(AppUpdaterAcceptableTest, ReadsBuildNumbersStrictly)
{
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::optional<std::string> text;
        std::int64_t build;
    } cases[] = {
        {"41", 41},
        {"+41", 41},
        {"-3", -3},
        {"0041", 41},
        {std::nullopt, largest},
        {"", largest},
        {"1.2", largest},
        {"41 ", largest},
        {"+", largest},
        {"9223372036854775808", largest},
        {"0x10", largest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(AppUpdater::parseBuildNumber(c.text), c.build);
    }
}

// The refusal table's lambdas prepare through the fixture: its helpers are public.
class AppUpdaterTest : public ::testing::Test {
public:
    AppUpdaterTest()
    {
        testing::writeStubPayload(m_folder / "old", 41);
        InstallRoot{root()}.install(m_folder / "old", 41);
        m_oldTree = testing::describeForComparison(root() / "current/");
        testing::writeStubPayload(m_folder / "new", 42);
        m_updater.onStage = [this](const Stage& stage) { m_stages.push_back(stage); };
    }

    [[nodiscard]] fs::path root() const { return m_folder / "data" / kBundle; }
    [[nodiscard]] fs::path cache() const { return m_folder / "cache"; }

    AppUpdater::Settings settings()
    {
        return {.channel = PackageChannel::localTest,
            .bundleIdentifier = kBundle,
            .runningBuild = 41,
            .installRoot = root(),
            .cacheHome = cache(),
            .runningExecutable = root() / "versions/41/bin/velmora",
            .downloadHost = kHost,
            .downloadLimit = 1 << 20,
            .publicKey = testing::testPublicKey()};
    }

    fs::path makePackage(PackageManifest identity, const PackageSigningKey& key = testing::testSigningKey())
    {
        const auto output = m_folder / ("package-" + std::to_string(m_packages++) + ".vpkg");
        buildPackage(m_folder / "new", std::move(identity), key, output);
        return output;
    }

    [[nodiscard]] static PackageManifest identity(std::int64_t build = 42, std::string bundle = kBundle)
    {
        return {.bundleIdentifier = std::move(bundle), .channel = "localTest", .version = "1.42", .build = build};
    }

    void install(const std::string& url, const std::string& sha256)
    {
        m_task = Task<>::spawnCallable(m_ui, [this, url, sha256]() -> Awaitable<void> {
            const boost::urls::url parsed{url};
            co_await m_updater.install(parsed, sha256);
        });
        m_ui.runUntilIdle();
    }

    [[nodiscard]] bool workingFoldersLeft() const { return fs::exists(cache()) && !fs::is_empty(cache()); }

    testing::TempDirectory m_folder;
    ManualExecutor m_ui;
    testing::FakePackageDownloader m_downloader;
    std::vector<fs::path> m_relaunched;
    bool m_relaunchStarts = true;
    int m_terminated = 0;
    AppUpdater m_updater{m_ui, m_downloader, settings(),
        [this](const fs::path& executable) {
            m_relaunched.push_back(executable);
            return m_relaunchStarts;
        },
        [this] { ++m_terminated; }};
    std::vector<Stage> m_stages;
    std::string m_oldTree;
    Task<> m_task;
    int m_packages = 0;
};

TEST_F(AppUpdaterTest, InstallsSwapsAndRelaunchesTheNewBuild)
{
    const auto package = makePackage(identity());
    m_downloader.serve(package);
    // The digest is compared without regard to case.
    auto digest = AppUpdater::fingerprint(package);
    for (auto& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    install(kUrl, digest);

    EXPECT_EQ(
        m_stages, (std::vector<Stage>{{Stage::Kind::downloading}, {Stage::Kind::checking}, {Stage::Kind::installing}}));
    EXPECT_EQ(testing::describeForComparison(root() / "current/"), testing::describeForComparison(m_folder / "new"));
    EXPECT_EQ(m_relaunched, std::vector<fs::path>{root() / "current/bin/velmora"});
    EXPECT_EQ(m_terminated, 1);
    EXPECT_FALSE(workingFoldersLeft());
    ASSERT_EQ(m_downloader.requests().size(), 1U);
    EXPECT_EQ(m_downloader.requests()[0].maxBytes, 1U << 20);
    EXPECT_EQ(m_downloader.requests()[0].maxRedirects, 3);
    // Each redirect must itself be acceptable.
    EXPECT_FALSE(m_downloader.requests()[0].redirectAllowed(boost::urls::url{"http://localhost/download/x.vpkg"}));
    EXPECT_TRUE(m_downloader.requests()[0].redirectAllowed(boost::urls::url{"http://127.0.0.1:1/other/x.vpkg"}));
    EXPECT_FALSE(m_updater.running());
}

TEST_F(AppUpdaterTest, EveryRefusalKeepsTheRunningVersionAndLeavesNothingBehind)
{
    const struct {
        const char* why;
        std::function<std::pair<std::string, std::string>(AppUpdaterTest&)> prepare; // url, digest
        std::vector<Stage::Kind> stages;
        std::string message;
    } cases[] = {
        {"an unacceptable URL",
            [](AppUpdaterTest& t) {
                const auto package = t.makePackage(identity());
                t.m_downloader.serve(package);
                return std::pair{
                    std::string{"http://localhost:4317/download/velmora-42.vpkg"}, AppUpdater::fingerprint(package)};
            },
            {}, kDownloadFailed},
        {"a digest of 63 characters",
            [](AppUpdaterTest& t) {
                const auto package = t.makePackage(identity());
                t.m_downloader.serve(package);
                return std::pair{std::string{kUrl}, AppUpdater::fingerprint(package).substr(1)};
            },
            {}, kDownloadFailed},
        {"a failed download",
            [](AppUpdaterTest& t) {
                t.m_downloader.failEveryCall();
                return std::pair{std::string{kUrl}, std::string(64, 'a')};
            },
            {Stage::Kind::downloading}, kDownloadFailed},
        {"a digest mismatch",
            [](AppUpdaterTest& t) {
                t.m_downloader.serve(t.makePackage(identity()));
                return std::pair{std::string{kUrl}, std::string(64, 'a')};
            },
            {Stage::Kind::downloading, Stage::Kind::checking}, kRefused},
        {"another key",
            [](AppUpdaterTest& t) {
                const auto package = t.makePackage(identity(), PackageSigningKey::generate());
                t.m_downloader.serve(package);
                return std::pair{std::string{kUrl}, AppUpdater::fingerprint(package)};
            },
            {Stage::Kind::downloading, Stage::Kind::checking}, kRefused},
        {"an equal build",
            [](AppUpdaterTest& t) {
                const auto package = t.makePackage(identity(41));
                t.m_downloader.serve(package);
                return std::pair{std::string{kUrl}, AppUpdater::fingerprint(package)};
            },
            {Stage::Kind::downloading, Stage::Kind::checking}, kRefused},
        {"another identifier",
            [](AppUpdaterTest& t) {
                const auto package = t.makePackage(identity(42, "app.velmora.consumer"));
                t.m_downloader.serve(package);
                return std::pair{std::string{kUrl}, AppUpdater::fingerprint(package)};
            },
            {Stage::Kind::downloading, Stage::Kind::checking}, kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_stages.clear();
        const auto [url, digest] = c.prepare(*this);
        install(url, digest);
        std::vector<Stage> expected;
        for (const auto kind : c.stages)
            expected.push_back({kind});
        expected.push_back({Stage::Kind::failed, c.message});
        EXPECT_EQ(m_stages, expected);
        EXPECT_EQ(testing::describeForComparison(root() / "current/"), m_oldTree);
        EXPECT_EQ(std::distance(fs::directory_iterator{root() / "versions"}, fs::directory_iterator{}), 1);
        EXPECT_FALSE(workingFoldersLeft());
        EXPECT_TRUE(m_relaunched.empty());
        EXPECT_EQ(m_terminated, 0);
        EXPECT_FALSE(m_updater.running());
    }
}

TEST_F(AppUpdaterTest, AnInstallationThatCannotFinishSaysWhereItStopped)
{
    const struct {
        const char* why;
        std::function<void(AppUpdaterTest&)> obstruct;
        Failure failure;
        bool newVersionCurrent;
    } cases[] = {
        {"the new version cannot be started", [](AppUpdaterTest& t) { t.m_relaunchStarts = false; }, Failure::relaunch,
            true},
        {"the swap fails once the journal says to swap",
            [](AppUpdaterTest& t) { fs::create_directories(t.root() / "current.new" / "in-the-way"); },
            Failure::swapPending, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_stages.clear();
        c.obstruct(*this);
        const auto package = makePackage(identity());
        m_downloader.serve(package);
        install(kUrl, AppUpdater::fingerprint(package));

        EXPECT_EQ(m_stages,
            (std::vector<Stage>{{Stage::Kind::downloading}, {Stage::Kind::checking}, {Stage::Kind::installing},
                {Stage::Kind::failed, std::string{AppUpdater::messageFor(c.failure)}}}));
        EXPECT_EQ(testing::describeForComparison(root() / "current/") == m_oldTree, !c.newVersionCurrent);
        EXPECT_EQ(m_terminated, 0);
        EXPECT_FALSE(workingFoldersLeft());
        EXPECT_FALSE(m_updater.running());

        // Whatever the next start finds, it runs the new version.
        fs::remove_all(root() / "current.new");
        InstallRoot{root()}.recover();
        EXPECT_EQ(
            testing::describeForComparison(root() / "current/"), testing::describeForComparison(m_folder / "new"));
        // Back to the old version for the next case.
        m_relaunchStarts = true;
        fs::remove(root() / "current");
        fs::create_directory_symlink("versions/41", root() / "current");
    }
}

TEST_F(AppUpdaterTest, ACopyNotRunFromTheInstallRootCannotInstall)
{
    auto elsewhere = settings();
    elsewhere.runningExecutable = m_folder / "old/bin/velmora"; // an unpacked download
    AppUpdater updater{m_ui, m_downloader, elsewhere, [](const fs::path&) { return true; }, [] {}};
    std::vector<Stage> stages;
    updater.onStage = [&](const Stage& stage) { stages.push_back(stage); };
    EXPECT_FALSE(updater.canInstall());
    EXPECT_TRUE(m_updater.canInstall());
    const auto package = makePackage(identity());
    m_downloader.serve(package);
    auto task = Task<>::spawnCallable(m_ui, [&]() -> Awaitable<void> {
        const boost::urls::url parsed{kUrl};
        co_await updater.install(parsed, AppUpdater::fingerprint(package));
    });
    m_ui.runUntilIdle();
    EXPECT_EQ(stages, (std::vector<Stage>{{Stage::Kind::failed, kNotReplaced}}));
    EXPECT_TRUE(m_downloader.requests().empty());
}

TEST_F(AppUpdaterTest, ASecondInstallWhileOneRunsDoesNothing)
{
    const auto package = makePackage(identity());
    install(kUrl, AppUpdater::fingerprint(package)); // held at the download
    ASSERT_EQ(m_downloader.calls().pending(), 1U);
    EXPECT_TRUE(m_updater.running());
    auto second = Task<>::spawnCallable(m_ui, [&]() -> Awaitable<void> {
        const boost::urls::url parsed{kUrl};
        co_await m_updater.install(parsed, AppUpdater::fingerprint(package));
    });
    m_ui.runUntilIdle();
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(m_downloader.requests().size(), 1U);
    EXPECT_EQ(m_stages, std::vector<Stage>{{Stage::Kind::downloading}});

    m_downloader.calls().answer(package);
    m_ui.runUntilIdle();
    EXPECT_EQ(m_terminated, 1);
}

TEST_F(AppUpdaterTest, ACancelledInstallRemovesItsWorkingFolderAndReportsNothing)
{
    const auto package = makePackage(identity());
    install(kUrl, AppUpdater::fingerprint(package));
    ASSERT_TRUE(workingFoldersLeft());
    m_task.cancel();
    m_ui.runUntilIdle();
    EXPECT_EQ(m_stages, std::vector<Stage>{{Stage::Kind::downloading}});
    EXPECT_FALSE(workingFoldersLeft());
    EXPECT_FALSE(m_updater.running());
    EXPECT_EQ(testing::describeForComparison(root() / "current/"), m_oldTree);
}

} // namespace
} // namespace velmora

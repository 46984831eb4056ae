// The real updater and downloader against the stand-in's update feed and download route,
// with the install root and the working folder under temporary XDG folders.

#include "updates/AppUpdater.h"

#include <fstream>

#include <gtest/gtest.h>

#include "client/BeastPackageDownloader.h"
#include "client/ConsumerServiceClient.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Task.h"
#include "support/Files.h"
#include "support/ManualExecutor.h"
#include "support/PackageFixture.h"
#include "support/StandinProcess.h"
#include "support/TempDirectory.h"
#include "updates/InstallRoot.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Stage = AppUpdater::Stage;

// Takes signed packages over HTTP through a whole update and checks what is left on disk. The
// fixture installs build 41, serves a package of build 42 and records each stage and each relaunch
// path the updater reports. A test scripts faults or redirects, calls install(), which drives the
// update on m_ui until it ends, then compares the stages, the relaunches and the tree under
// "current".
constexpr auto kBundle = "app.velmora.consumer.localtest";

class AppUpdaterStandinTest : public ::testing::Test {
protected:
    // The members are ready before this body runs, so the XDG variables already point into
    // m_folder when build 41 is installed. Its tree is described here, while it is the only build
    // installed, as the yardstick for failed updates.
    AppUpdaterStandinTest()
    {
        testing::writeStubPayload(m_folder / "old", 41);
        InstallRoot{InstallRoot::forBundle(kBundle)}.install(m_folder / "old", 41);
        m_oldTree = testing::describeForComparison(root() / "current/");
        testing::writeStubPayload(m_folder / "new", 42);
        // Bundle identifier and channel equal those in settings(), the key pairs with its
        // publicKey, and build 42 is one above runningBuild 41.
        buildPackage(m_folder / "new",
            {.bundleIdentifier = kBundle, .channel = "localTest", .version = "1.42", .build = 42},
            testing::testSigningKey(), m_folder / "velmora-42.vpkg");
        serve("velmora-42.vpkg", m_folder / "velmora-42.vpkg");
        m_updater.onStage = [this](const Stage& stage) { m_stages.push_back(stage); };
    }

    [[nodiscard]] static fs::path root() { return InstallRoot::forBundle(kBundle); }

    // Returns void because ASSERT_EQ needs it. A failure leaves only this helper, and the calling
    // test goes on.
    void serve(const std::string& name, const fs::path& file)
    {
        const auto reply = m_standin.send("POST", "/_standin/downloads", {"Content-Type: application/json"},
            nlohmann::json{{"name", name}, {"file", file.string()}}.dump());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    [[nodiscard]] std::string url(const std::string& name = "velmora-42.vpkg") const
    {
        return m_standin.endpoint() + "/download/" + name;
    }

    // Runs while m_updater is being initialised, so it may use only statics and members declared
    // before that one.
    AppUpdater::Settings settings()
    {
        auto settings = AppUpdater::Settings{.channel = PackageChannel::localTest,
            .bundleIdentifier = kBundle,
            .runningBuild = 41,
            .installRoot = root(),
            .cacheHome = xdgCacheHome(),
            .runningExecutable = root() / "versions/41/bin/velmora",
            .downloadHost = "download.velmora.app",
            .downloadLimit = 1 << 20,
            .publicKey = testing::testPublicKey()};
        return settings;
    }

    // Runs one installation to its end.
    void install(const std::string& packageUrl, const std::string& digest)
    {
        // Lets a test that installs several times see only the stages of the latest run.
        m_stages.clear();
        auto task = Task<>::spawnCallable(m_ui, [this, packageUrl, digest]() -> Awaitable<void> {
            // The parsed URL lives in the coroutine frame, so it stays valid while the install is
            // suspended.
            const boost::urls::url parsed{packageUrl};
            co_await m_updater.install(parsed, digest);
        });
        ASSERT_TRUE(m_ui.runUntil([&] { return task.isDone(); }));
    }

    [[nodiscard]] bool workingFoldersLeft() const
    {
        const auto cache = xdgCacheHome();
        // A cache folder that was never made counts as nothing left. It is tested first because
        // is_empty throws on a missing path.
        return fs::exists(cache) && !fs::is_empty(cache);
    }

    // Declaration order matters from here on: the folder comes before the variables that name it,
    // and both variables come before m_updater, whose settings() reads the install root and cache
    // home.
    testing::TempDirectory m_folder;
    testing::ScopedEnvironment m_data{"XDG_DATA_HOME", (m_folder / "data").string()};
    testing::ScopedEnvironment m_cache{"XDG_CACHE_HOME", (m_folder / "cache").string()};
    StandinProcess m_standin;
    ManualExecutor m_ui;
    BackgroundExecutor m_background;
    BeastPackageDownloader m_downloader{m_background.executor()};
    std::vector<fs::path> m_relaunched;
    AppUpdater m_updater{m_background.executor(), m_downloader, settings(),
        [this](const fs::path& executable) {
            // Only notes the path, so no test starts a program by relaunching.
            m_relaunched.push_back(executable);
            return true;
        },
        [] {}};
    std::vector<Stage> m_stages;
    std::string m_oldTree;
};

TEST_F(AppUpdaterStandinTest, AGoodUpdateInstallsSwapsAndStartsTheNewBuild)
{
    install(url(), AppUpdater::fingerprint(m_folder / "velmora-42.vpkg"));
    // The comparison is exact: a repeated stage or a trailing failure would break it. The next
    // assertion also guards the later front().
    ASSERT_EQ(
        m_stages, (std::vector<Stage>{{Stage::Kind::downloading}, {Stage::Kind::checking}, {Stage::Kind::installing}}));
    ASSERT_EQ(m_relaunched, std::vector<fs::path>{root() / "current/bin/velmora"});
    EXPECT_FALSE(workingFoldersLeft());

    // What the relaunch starts is the new build's program, found through "current".
    const auto record = m_folder / "started";
    // Must be set before the program runs, since a child takes its environment at start.
    testing::ScopedEnvironment recordTo{"VELMORA_STUB_RECORD", record.string()};
    runProgram({m_relaunched.front().string(), "--from-update"});
    EXPECT_EQ(readFileIfExists(record), "42 --from-update\n");
}

TEST_F(AppUpdaterStandinTest, AFailedDownloadKeepsTheRunningVersionAndLeavesNothingBehind)
{
    const auto digest = AppUpdater::fingerprint(m_folder / "velmora-42.vpkg");
    const auto path = "/download/velmora-42.vpkg";
    // The size case sends 1,048,577 bytes, one more than the downloadLimit of 1,048,576. The last
    // case redirects the package to itself four times, so a downloader that kept following would
    // get it on the fifth request. The missing package needs no fault, as nothing was served under
    // that name.
    const struct {
        const char* why;
        nlohmann::json faults;
        std::string url;
    } cases[] = {
        {"a truncated download", {{"path", path}, {"drop", "midReply"}}, url()},
        {"a dropped connection", {{"path", path}, {"drop", "beforeReply"}}, url()},
        {"status 206", {{"path", path}, {"status", 206}, {"body", "partial"}}, url()},
        {"status 304", {{"path", path}, {"status", 304}, {"body", ""}}, url()},
        {"no such package", nlohmann::json::array(), url("velmora-43.vpkg")},
        {"a body over the limit", {{"path", path}, {"bodyBytes", (1 << 20) + 1}}, url()},
        {"a redirect to another host", {{"path", path}, {"redirect", "http://localhost:1/download/velmora-42.vpkg"}},
            url()},
        {"four redirects", nlohmann::json::array({{{"path", path}, {"redirect", url()}, {"times", 4}}}), url()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fault left over from the previous case could otherwise answer this one.
        m_standin.clearFaults();
        if (!c.faults.empty())
            m_standin.scriptFault(c.faults);
        install(c.url, digest);
        ASSERT_FALSE(m_stages.empty());
        EXPECT_EQ(m_stages.back(),
            (Stage{Stage::Kind::failed, std::string{AppUpdater::messageFor(AppUpdater::Failure::download)}}));
        // Every case has to leave build 41 in place, which is also what lets the next one start
        // from the same state.
        EXPECT_EQ(testing::describeForComparison(root() / "current/"), m_oldTree);
        EXPECT_FALSE(workingFoldersLeft());
        EXPECT_TRUE(m_relaunched.empty());
    }
}

TEST_F(AppUpdaterStandinTest, FollowsUpToThreeAcceptableRedirects)
{
    m_standin.scriptFault({{"path", "/download/velmora-42.vpkg"}, {"redirect", url("moved.vpkg")}, {"times", 1}});
    serve("moved.vpkg", m_folder / "velmora-42.vpkg");
    // This target is only a path, unlike the full URL above, so it has to be resolved against the
    // URL that sent it.
    m_standin.scriptFault({{"path", "/download/moved.vpkg"}, {"redirect", "/download/velmora-42.vpkg"}, {"times", 2}});
    install(url(), AppUpdater::fingerprint(m_folder / "velmora-42.vpkg"));
    EXPECT_EQ(m_relaunched.size(), 1U);
    EXPECT_EQ(testing::describeForComparison(root() / "current/"), testing::describeForComparison(m_folder / "new"));
}

TEST_F(AppUpdaterStandinTest, TheServiceInformationAnnouncesTheScriptedBuild)
{
    const auto digest = AppUpdater::fingerprint(m_folder / "velmora-42.vpkg");
    const nlohmann::json latest{{"version", "1.42"}, {"build", 42}, {"downloadUrl", url()}, {"sha256", digest}};
    const auto announce = [&](const std::string& body) {
        ASSERT_EQ(
            m_standin.send("POST", "/_standin/latest-client", {"Content-Type: application/json"}, body).status, 200);
    };
    const auto client = std::make_shared<const ConsumerServiceClient>(
        ConsumerServiceClient::parseEndpoint(m_standin.endpoint()), std::nullopt, m_background.executor());
    // Asks the service anew on each call. The check inside is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    const auto serviceInfo = [&] {
        auto task = Task<ConsumerServiceInfo>::spawnCallable(
            m_ui, [client]() -> Awaitable<ConsumerServiceInfo> { co_return co_await client->serviceInfo(); });
        EXPECT_TRUE(m_ui.runUntil([&] { return task.isDone(); }));
        return task.resultForTesting();
    };

    announce(latest.dump());
    EXPECT_EQ(serviceInfo().latestClient,
        (ConsumerServiceInfo::LatestClient{.version = "1.42", .build = 42, .downloadUrl = url(), .sha256 = digest}));
    // The same client is asked again, so an answer kept from the first call would show up here as
    // build 42.
    announce("null");
    EXPECT_EQ(serviceInfo().latestClient, std::nullopt);
}

} // namespace
} // namespace velmora

/*
 * Takes an announced client build through the model, from the service-info answer to an offer, and
 * from the offer to an installed and relaunched build. The fixture installs build 41 and fills in
 * the updater settings before a model exists. A test then answers the model's start-up request
 * through the fake transport, or hands an announcement straight to noteLatestClient. Results are
 * read from the offer, the notice, the page state and the recorded relaunches. Time moves by
 * advancing the harness clock, and queued work has to be run until idle before its effect is
 * checked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "runtime/Task.h"
#include "support/AccountTesting.h"
#include "support/FakeVoiceService.h"
#include "support/ModelHarness.h"
#include "support/PackageFixture.h"
#include "updates/InstallRoot.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ModelHarness;
using json = nlohmann::json;
using LatestClient = ConsumerServiceInfo::LatestClient;

// Goes into the updater settings, the last folder of the install root and the manifest of the test
// package, so the three agree.
constexpr auto kBundle = "app.velmora.consumer.localtest";
constexpr auto kUrl = "http://127.0.0.1:4317/download/velmora-42.vpkg";
// Has the form of a SHA-256 digest but is not the fingerprint of the package built below; the
// failing install relies on that mismatch.
const std::string kDigest(64, 'a');
constexpr std::int64_t kMinute = 60'000;

// The defaults make an acceptable announcement, so a case can spoil one field at a time.
// announced(41) still says version "1.42": it is the build number that makes it too old.
LatestClient announced(std::int64_t build = 42, std::string url = kUrl, std::optional<std::string> sha256 = kDigest,
    std::string version = "1.42")
{
    return {.version = std::move(version), .build = build, .downloadUrl = std::move(url), .sha256 = std::move(sha256)};
}

std::string serviceInfoBody(const std::optional<LatestClient>& latest)
{
    // nlohmann reads a brace list of two-item lists that each start with a string as an object, so
    // this gives {"capabilities": {...}} and not nested arrays.
    json body{{"capabilities", {{"smsLogin", true}, {"registration", false}}}};
    if (latest) {
        body["latestClient"]
            = {{"version", latest->version}, {"build", latest->build}, {"downloadUrl", latest->downloadUrl}};
        // A missing digest leaves the key out; it is not sent as null. In the same way, no
        // announcement means no "latestClient" key at all.
        if (latest->sha256)
            body["latestClient"]["sha256"] = *latest->sha256;
    }
    return body.dump();
}

// A model whose running copy is build 41 (or `runningBuild`), started through the install
// root's "current", so that it may replace itself.
class UpdateOfferTest : public ::testing::Test {
protected:
    // The parameter changes what the copy says its build is, not what is on disk: the installed
    // payload is 41 even when a subclass passes "1.2".
    explicit UpdateOfferTest(std::optional<std::string> runningBuild = "41")
    {
        testing::writeStubPayload(h.folder / "old", 41);
        InstallRoot{root()}.install(h.folder / "old", 41);
        // runningExecutable lies inside the version just installed, which lets this copy replace
        // itself; a test that wants the opposite overwrites that field before building its model.
        // publicKey is the counterpart of the testSigningKey that signs the package in
        // UpdateInstallTest.
        h.updateSettings = AppUpdater::Settings{.channel = PackageChannel::localTest,
            .bundleIdentifier = kBundle,
            .runningBuild = AppUpdater::parseBuildNumber(runningBuild),
            .installRoot = root(),
            .cacheHome = h.folder / "cache",
            .runningExecutable = root() / "versions/41/bin/velmora",
            .downloadHost = "download.velmora.app",
            .downloadLimit = 1 << 20,
            .publicKey = testing::testPublicKey()};
    }

    [[nodiscard]] fs::path root() const { return h.folder / "data" / kBundle; }

    // Builds the model and lets its start-up check run; `answer` answers that check.
    std::shared_ptr<AppModel> make(const std::optional<LatestClient>& answer = std::nullopt)
    {
        // The first idle run lets the start-up check send its request, the second lets the model
        // take in the answer. Called without an argument, the check still succeeds with nothing
        // announced, and so already holds back the next one for 30 minutes.
        auto model = h.make();
        h.runUntilIdle();
        // A copy that cannot replace itself sends no request, so there may be nothing to answer.
        if (h.transport->waiting() > 0) {
            h.transport->answer(200, serviceInfoBody(answer));
            h.runUntilIdle();
        }
        return model;
    }

    // The transport's list keeps answered and cancelled requests too, so this is a running total
    // for the whole test, across models.
    [[nodiscard]] std::size_t serviceInfoRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : h.transport->requests())
            count += request.url.path().ends_with("service-info") ? 1 : 0;
        return count;
    }

    // Returns with a request it sent still unanswered; the test then answers or fails it. The
    // request outlives the local task, and its answer still reaches the model.
    void check(AppModel& model)
    {
        auto task = Task<>::spawnCallable(
            h.ui.executor(), [&model] { return UpdateOffer::check(model.updates().weak_from_this()); });
        h.runUntilIdle();
    }

    ModelHarness h;
};

TEST_F(UpdateOfferTest, AnAnnouncementBecomesAnOfferOnlyWhenEveryConditionHolds)
{
    const struct {
        const char* why;
        std::optional<LatestClient> latest;
        bool offered;
    } cases[] = {
        {"a newer build", announced(), true},
        {"an upper-case digest", announced(42, kUrl, std::string(64, 'F')), true},
        {"no announcement", std::nullopt, false},
        {"the running build", announced(41), false},
        {"an older build", announced(40), false},
        {"a digest of 63 characters", announced(42, kUrl, std::string(63, 'a')), false},
        {"a digest of 65 characters", announced(42, kUrl, std::string(65, 'a')), false},
        {"a digest that is not hexadecimal", announced(42, kUrl, std::string(64, 'g')), false},
        {"no digest", announced(42, kUrl, std::nullopt), false},
        {"an address that does not parse", announced(42, "http://127.0.0.1:4317/a b.vpkg"), false},
        {"a relative address", announced(42, "/download/velmora-42.vpkg"), false},
        {"another host", announced(42, "http://localhost:4317/download/velmora-42.vpkg"), false},
        {"another kind of file", announced(42, "http://127.0.0.1:4317/download/velmora-42.dmg"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new model for each case, so an offer accepted in one cannot be mistaken for the result
        // of the next.
        const auto model = make();
        model->updates().noteLatestClient(c.latest);
        if (c.offered) {
            // The offer is dereferenced below, so a missing one has to end the test here.
            ASSERT_TRUE(model->updates().offer().get());
            // The digest is expected as it was announced: the upper-case case keeps its 64 'F's.
            EXPECT_EQ(*model->updates().offer().get(),
                (OfferedUpdate{.version = c.latest->version,
                    .url = boost::urls::url{c.latest->downloadUrl},
                    .sha256 = *c.latest->sha256}));
        } else {
            EXPECT_FALSE(model->updates().offer().get());
        }
    }
}

class UnnumberedRunningBuild : public UpdateOfferTest {
protected:
    UnnumberedRunningBuild() : UpdateOfferTest{"1.2"} { }
};

TEST_F(UnnumberedRunningBuild, IsNeverOfferedAnything)
{
    // The largest value but one, far above any real build. "1.2" is no build number to compare it
    // with, so even this is not offered, although the check itself is sent.
    const auto model = make(announced(std::numeric_limits<std::int64_t>::max() - 1));
    EXPECT_EQ(serviceInfoRequests(), 1U);
    EXPECT_FALSE(model->updates().offer().get());
}

TEST_F(UpdateOfferTest, TheStartUpCheckPublishesTheServicesOfferWithoutATokenOrABody)
{
    const auto model = make(announced());
    // Guards the front() below, which needs a non-empty list.
    ASSERT_EQ(serviceInfoRequests(), 1U);
    const auto& request = h.transport->requests().front();
    EXPECT_EQ(request.url.path(), "/v1/service-info");
    for (const auto& header : request.headers)
        EXPECT_NE(header.name, "Authorization");
    ASSERT_TRUE(model->updates().offer().get());
    EXPECT_EQ(model->updates().offer().get()->version, "1.42");
    // ordered_json compares members in sequence, so the order version, notice, failed is part of
    // what is expected.
    EXPECT_EQ(
        model->updates().pageState(), (nlohmann::ordered_json{{"version", "1.42"}, {"notice", ""}, {"failed", false}}));
}

TEST_F(UpdateOfferTest, AModelGoneBeforeItsStartUpCheckRunsAsksNothing)
{
    (void)h.make();
    // The model returned by make was dropped at once, before this gives the queued check its first
    // turn.
    h.runUntilIdle();
    EXPECT_EQ(serviceInfoRequests(), 0U);
}

// The start-up check belongs to the offer: a model gone while it waits ends the request.
TEST_F(UpdateOfferTest, AModelGoneDuringItsStartUpCheckEndsTheRequest)
{
    // Uses the harness's make, because the fixture's own would answer the request that has to stay
    // open here.
    auto model = h.make();
    h.runUntilIdle();
    ASSERT_EQ(h.transport->waiting(), 1U);
    ASSERT_TRUE(h.transport->waitingRequest().url.path().ends_with("service-info"));
    // Taken before the reset, so that exactly one cancellation can be put down to the model going
    // away.
    const auto cancellations = h.transport->cancellations();
    model.reset();
    h.runUntilIdle();
    EXPECT_EQ(h.transport->waiting(), 0U);
    EXPECT_EQ(h.transport->cancellations(), cancellations + 1);
    EXPECT_EQ(serviceInfoRequests(), 1U);
}

TEST_F(UpdateOfferTest, ASuccessfulCheckHoldsTheNextForThirtyMinutesAFailedOneDoesNot)
{
    const auto model = make(announced());
    ASSERT_EQ(serviceInfoRequests(), 1U);

    // Counted from the successful start-up check: at 10 and at 30 minutes the next check is still
    // held, and one millisecond past 30 it goes out. The limit itself belongs to the waiting time.
    h.clock.advance(std::chrono::minutes{10});
    check(*model);
    EXPECT_EQ(serviceInfoRequests(), 1U) << "within 30 minutes";
    h.clock.advance(std::chrono::minutes{20});
    check(*model);
    EXPECT_EQ(serviceInfoRequests(), 1U) << "exactly 30 minutes";

    h.clock.advance(std::chrono::milliseconds{1});
    check(*model);
    ASSERT_EQ(serviceInfoRequests(), 2U);
    // A failure leaves the time of the last success alone. That success is already more than 30
    // minutes old, so the following check goes out with no further advance of the clock.
    h.transport->fail(TransportError::Kind::connectionLost);
    h.runUntilIdle();
    EXPECT_TRUE(model->updates().offer().get()) << "a failed check changes nothing";

    check(*model);
    ASSERT_EQ(serviceInfoRequests(), 3U) << "a failed check does not count";
    h.transport->answer(500, R"({"error":{"code":"INTERNAL","message":"x"}})");
    h.runUntilIdle();
    check(*model);
    ASSERT_EQ(serviceInfoRequests(), 4U) << "nor does a service error";
    // A success with nothing announced does two things: it withdraws the offer, as no notice is
    // showing, and it starts a new 30-minute wait, which is why the count stays at 4.
    h.transport->answer(200, serviceInfoBody(std::nullopt));
    h.runUntilIdle();
    EXPECT_FALSE(model->updates().offer().get()) << "nothing announced any more";
    check(*model);
    EXPECT_EQ(serviceInfoRequests(), 4U);
}

TEST_F(UpdateOfferTest, NoCheckInTheFixtureSessionNorFromACopyThatCannotReplaceItself)
{
    {
        const auto model = make(announced());
        // Set after the start-up check has used its one request. The hour that follows rules out
        // the 30-minute wait as the reason for the silence.
        AccountTesting{model->account()}.fixtureSession() = true;
        h.clock.advance(std::chrono::hours{1});
        check(*model);
        EXPECT_EQ(serviceInfoRequests(), 1U) << "fixture session";
    }
    // An unpacked download: its program is not the one "current" points at.
    h.updateSettings->runningExecutable = h.folder / "old/bin/velmora";
    // The transport is shared with the model of the block above, so a count still at 1 means this
    // second model asked nothing.
    const auto model = make(announced());
    EXPECT_EQ(serviceInfoRequests(), 1U) << "unpacked copy";
    // The login service's check hands the same announcement over: still nothing.
    model->updates().noteLatestClient(announced());
    EXPECT_FALSE(model->updates().offer().get());
    EXPECT_EQ(model->updates().pageState(), nlohmann::ordered_json(nullptr));
}

TEST_F(UpdateOfferTest, TheSameAnnouncementKeepsTheNoticeAnotherResetsIt)
{
    const auto model = make(announced());
    // A notice with content, planted beside the current offer, stands in for an install that has
    // failed.
    const UpdateNotice failed{.stage = AppUpdater::Stage::Kind::failed,
        .failure = "没能替换旧版。",
        .site = "velmora.example",
        .failed = true};
    model->updates().setForTesting(model->updates().offer().get(), failed);

    model->updates().noteLatestClient(announced());
    EXPECT_EQ(model->updates().notice().get(), failed);
    // Nothing acceptable announced while a notice shows: the offer stays.
    model->updates().noteLatestClient(std::nullopt);
    ASSERT_TRUE(model->updates().offer().get());
    EXPECT_EQ(model->updates().offer().get()->version, "1.42");

    // The digest is the same as before; the new version and address are enough to make this
    // another offer, which clears the old failure.
    model->updates().noteLatestClient(announced(43, "http://127.0.0.1:4317/download/velmora-43.vpkg", kDigest, "1.43"));
    ASSERT_TRUE(model->updates().offer().get());
    EXPECT_EQ(model->updates().offer().get()->version, "1.43");
    EXPECT_EQ(model->updates().notice().get(), UpdateNotice{});
    // Unacceptable like the missing announcement above, but the notice is empty by now, so this
    // time the offer goes.
    model->updates().noteLatestClient(announced(41));
    EXPECT_FALSE(model->updates().offer().get());
}

// Adds a signed package of build 42 and records the text of each notice in the order it is
// published.
class UpdateInstallTest : public UpdateOfferTest {
protected:
    UpdateInstallTest()
    {
        testing::writeStubPayload(h.folder / "new", 42);
        m_package = h.folder / "velmora-42.vpkg";
        // The payload has to be on disk before it is packed. Bundle, channel and build match the
        // settings and the announcement, so the digest passed to offered() decides whether the
        // install succeeds.
        buildPackage(h.folder / "new",
            {.bundleIdentifier = kBundle, .channel = "localTest", .version = "1.42", .build = 42},
            testing::testSigningKey(), m_package);
    }

    // Pass the package's fingerprint for an install that succeeds, or another well-formed digest
    // for one that stops at verification.
    std::shared_ptr<AppModel> offered(const std::string& digest)
    {
        auto model = make(announced(42, kUrl, digest));
        m_notices.clear();
        m_subscription = model->updates().notice().subscribe(
            [this](const UpdateNotice& notice) { m_notices.push_back(updateNoticeText(notice)); });
        // Drops anything delivered by subscribing itself, so the list starts with the first notice
        // of the install.
        m_notices.clear();
        return model;
    }

    fs::path m_package;
    std::vector<std::string> m_notices;
    // Declared after m_notices and therefore destroyed before it, so the callback cannot write to
    // a list that is gone.
    Subscription m_subscription;
};

TEST_F(UpdateInstallTest, EachStageBecomesTheNoticeAndSuccessHandsOverToTheNewBuild)
{
    const auto model = offered(AppUpdater::fingerprint(m_package));
    h.packageDownloader.serve(m_package);
    model->updates().install();
    h.runUntilIdle();

    // The whole list is compared, so a repeated, missing or reordered stage fails the test.
    EXPECT_EQ(
        m_notices, (std::vector<std::string>{"正在下载新版本…", "正在校验安装包…", "正在安装，墨川马上会重新打开…"}));
    EXPECT_FALSE(model->updates().notice()->failed);
    // The relaunch goes through "current", which by now leads to build 42, and not through a
    // numbered version folder.
    EXPECT_EQ(h.relaunched, std::vector<fs::path>{root() / "current/bin/velmora"});
    EXPECT_EQ(h.terminations, 1);
    EXPECT_EQ(testing::describeForComparison(root() / "current/"), testing::describeForComparison(h.folder / "new"));
}

TEST_F(UpdateInstallTest, AFailureNamesTheDownloadSiteAndKeepsTheOfferThroughTheNextCheck)
{
    const auto model = offered(kDigest); // not the package's digest
    h.packageDownloader.serve(m_package);
    model->updates().install();
    h.runUntilIdle();

    const auto failure
        = std::string{AppUpdater::messageFor(AppUpdater::Failure::fingerprint)} + "也可以到 velmora.example 下载安装。";
    // Verification is the last stage reached: no installing notice, no relaunch and no termination
    // follow.
    EXPECT_EQ(m_notices, (std::vector<std::string>{"正在下载新版本…", "正在校验安装包…", failure}));
    EXPECT_TRUE(model->updates().notice()->failed);
    EXPECT_TRUE(h.relaunched.empty());
    EXPECT_EQ(h.terminations, 0);

    // The next check finds the same offer: the failure stays on show.
    h.clock.advance(std::chrono::hours{1});
    check(*model);
    // Must carry kDigest like the offer made above; a different digest would make it another offer
    // and wipe the failure.
    h.transport->answer(200, serviceInfoBody(announced()));
    h.runUntilIdle();
    EXPECT_EQ(updateNoticeText(model->updates().notice().get()), failure);
    EXPECT_TRUE(model->updates().notice()->failed);
    EXPECT_EQ(model->updates().pageState(),
        (nlohmann::ordered_json{{"version", "1.42"}, {"notice", failure}, {"failed", true}}));

    // Trying again clears the flag at once, until this attempt fails in turn.
    h.packageDownloader.failEveryCall();
    model->updates().install();
    // Read before any queued work runs, which shows that install itself clears the flag and not a
    // later stage.
    EXPECT_FALSE(model->updates().notice()->failed);
    h.runUntilIdle();
    EXPECT_TRUE(model->updates().notice()->failed);
    EXPECT_EQ(updateNoticeText(model->updates().notice().get()),
        std::string{AppUpdater::messageFor(AppUpdater::Failure::download)} + "也可以到 velmora.example 下载安装。");
}

TEST_F(UpdateInstallTest, NothingStartsWithoutAnOfferOrDuringADictation)
{
    const auto model = make();
    model->updates().install();
    h.runUntilIdle();
    EXPECT_TRUE(h.packageDownloader.requests().empty()) << "no offer";

    // Everything needed for an install is now in place, so the dictation is the one thing left to
    // hold it back.
    model->updates().noteLatestClient(announced(42, kUrl, AppUpdater::fingerprint(m_package)));
    const auto voice = std::make_shared<testing::FakeVoiceService>();
    model->voice()->attach(voice);
    model->voice()->start(VoiceMode::smart, {}, "zh");
    ASSERT_TRUE(model->voice()->busy());
    // A started install would clear this flag at once, so finding it still set shows that install
    // turned back before touching the notice.
    model->updates().setForTesting(model->updates().offer().get(), UpdateNotice{.failed = true});
    model->updates().install();
    h.runUntilIdle();
    EXPECT_TRUE(h.packageDownloader.requests().empty()) << "during a dictation";
    EXPECT_TRUE(model->updates().notice()->failed);

    model->voice()->cancel(VoiceCoordinator::Force::yes);
    h.runUntilIdle();
    ASSERT_FALSE(model->voice()->busy());
    h.packageDownloader.serve(m_package);
    model->updates().install();
    h.runUntilIdle();
    // One request in total, so neither of the two refused attempts reached the downloader or was
    // kept for later.
    EXPECT_EQ(h.packageDownloader.requests().size(), 1U);
    EXPECT_EQ(h.terminations, 1);
}

} // namespace
} // namespace velmora

/*
 * Runs session restore at start-up against fake transport, clock and keychain, with each reply
 * given by hand, so the order of answers in a test is the order the model must ask in. The usual
 * path is a service check, then /v1/me with the saved session, then a refresh and a second check.
 * Retry picks up where that path broke on a lost connection and moves the clock through the
 * repeated attempts. Fixture takes the other entrance, where an environment variable names a JSON
 * file that stands for the saved session. The last two tests drive the silent microphone on its
 * own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/model/AppModel.h"
#include "app/model/FixtureMicrophone.h"
#include "support/AccountTesting.h"
#include "support/LoginTesting.h"
#include "unit/model/AccountTesting.h"

namespace velmora {
namespace {

using testing::begin;
using testing::errorBody;
using testing::ModelHarness;
using testing::saveSession;
using testing::sent;

// Without a demoLogin entry: this is the reply after which a saved session is tried.
// ADemoServiceRestoresNothingAndIsAskedOnce sends the other kind.
const std::string kServiceInfo = nlohmann::json{{"capabilities", {{"smsLogin", true}, {"registration", true}}}}.dump();
// Shown exactly while further attempts are planned: in the table below it goes with the rows whose
// retries is true, and giving up replaces it with another text.
constexpr auto kRetryNotice = "暂时连不上墨川服务，连上后会自动恢复登录。";

// A start with a session of "acct-1" kept by an earlier run.
class Restore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both models come from one harness, so the session that the first one saves in the
        // keychain is there for the second, which plays the next run.
        h.permissions = testing::noPermissions();
        const auto earlier = h.make();
        saveSession(h, *earlier, "acct-1", "saved-token");
        model = h.make();
    }

    // Starts loadSession and answers its first login-service check.
    void start()
    {
        (void)begin(h, [&] { return model->account().loadSession(); });
        // The reply decides whether a restore is tried at all, so /v1/me can be answered only
        // after this one.
        h.answerPath("/v1/service-info", 200, kServiceInfo);
    }

    // Declared before model, so it is destroyed after it and the fakes outlive the model that was
    // made from them.
    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

TEST_F(Restore, RestoresRefreshesAndChecksTheServiceAgain)
{
    start();
    // The restore holds the login busy from the first check until the second is answered, which
    // keeps a manual login from running beside it.
    EXPECT_TRUE(model->login().busy());
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson().dump());
    // The client exists as soon as /v1/me is accepted; the refresh that follows is not needed for
    // being signed in.
    EXPECT_TRUE(model->client());
    h.answerRefresh();
    h.answerPath("/v1/service-info", 200, kServiceInfo);
    EXPECT_FALSE(model->login().busy());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
    EXPECT_EQ(sent(h, "GET", "/v1/service-info"), 3u); // two checks and the refresh
    EXPECT_FALSE(model->account().restoreRetrying());

    // Once per process, whatever happened.
    (void)begin(h, [&] { return model->account().loadSession(); });
    h.runUntilIdle();
    EXPECT_EQ(h.transport->waiting(), 1u); // only the refresh's word sync
}

// One way for /v1/me to go wrong. With transport set the request fails with that kind and status
// and body are not used; otherwise the pair is the service's answer.
struct Classification {
    const char* name;
    std::optional<TransportError::Kind> transport;
    int status;
    std::string body;
    // Whether the saved session is removed from the keychain; if not, exactly one item must be
    // left there.
    bool vaultCleared;
    const char* notice;
    bool retries;
};

// WithParamInterface rather than TestWithParam, because Restore already brings the ::testing::Test
// base and a second one would be ambiguous.
class RestoreFailure : public Restore, public ::testing::WithParamInterface<Classification> { };

TEST_P(RestoreFailure, IsClassified)
{
    const auto& c = GetParam();
    // An older notice is planted first, so the check at the end shows that the failure replaced it
    // and did not merely find the field empty.
    AccountTesting{model->account()}.notice() = accountLine("之前的");
    start();
    h.runUntilIdle();
    // fail and answer below do not name a path, so this makes sure that the waiting request is the
    // one meant.
    ASSERT_EQ(h.transport->waitingRequest().url.path(), "/v1/me");
    if (c.transport)
        h.transport->fail(*c.transport);
    else
        h.transport->answer(c.status, c.body);
    h.runUntilIdle();
    // The second check follows a failed restore as well, and login is expected to be free once it
    // is answered.
    h.answerPath("/v1/service-info", 200, kServiceInfo);
    EXPECT_FALSE(model->client());
    EXPECT_FALSE(model->login().busy());
    EXPECT_EQ(h.keychain->itemCount(), c.vaultCleared ? 0u : 1u);
    EXPECT_EQ(accountNoticeText(model->account().notice()), c.notice);
    EXPECT_EQ(model->account().restoreRetrying(), c.retries);
}

// Three outcomes. A refused session, or an answer for acct-2 when acct-1 was saved, clears the
// keychain and asks for a new login. A 429 or 503 keeps the item but ends the attempt. No
// connection, or a 200 whose body cannot be used, keeps the item and starts the retry loop.
INSTANTIATE_TEST_SUITE_P(Account, RestoreFailure,
    ::testing::Values(Classification{"expired", std::nullopt, 401, errorBody("SESSION_EXPIRED"), true,
                          "登录已失效，请重新登录。", false},
        Classification{
            "unauthorized", std::nullopt, 401, errorBody("UNAUTHORIZED"), true, "登录已失效，请重新登录。", false},
        Classification{"account unavailable", std::nullopt, 403, errorBody("ACCOUNT_UNAVAILABLE"), true,
            "登录已失效，请重新登录。", false},
        Classification{"session invalid", std::nullopt, 401, errorBody("SESSION_INVALID"), true,
            "登录已失效，请重新登录。", false},
        Classification{"another account", std::nullopt, 200, ModelHarness::snapshotJson("acct-2").dump(), true,
            "登录已失效，请重新登录。", false},
        Classification{"rate limited", std::nullopt, 429, errorBody("RATE_LIMITED"), false,
            "没能恢复上次的登录，请重新登录。", false},
        Classification{"unavailable", std::nullopt, 503, errorBody("SERVICE_UNAVAILABLE"), false,
            "没能恢复上次的登录，请重新登录。", false},
        Classification{"offline", TransportError::Kind::notConnected, 0, "", false, kRetryNotice, true},
        Classification{"bad reply", std::nullopt, 200, "{}", false, kRetryNotice, true}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in a parameter name. The names in
        // this table hold nothing else but spaces, so replacing those is enough.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(Restore, AVaultThatCannotBeReadIsNotRetried)
{
    // Set before loadSession runs, so the saved token is never obtained. With nothing to send,
    // /v1/me is not asked, and the outcome is a final notice and not a retry.
    h.keychain->fail(FakeConsumerKeychain::Operation::read);
    start();
    h.answerPath("/v1/service-info", 200, kServiceInfo);
    EXPECT_EQ(accountNoticeText(model->account().notice()), "没能恢复上次的登录，请重新登录。");
    EXPECT_FALSE(model->account().restoreRetrying());
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 0u);
}

TEST_F(Restore, NothingSavedIsNoNews)
{
    // A harness of its own, because the one in the base class already has a saved session in its
    // keychain.
    ModelHarness fresh;
    const auto other = fresh.make();
    (void)begin(fresh, [&] { return other->account().loadSession(); });
    // Both checks are made even with nothing to restore, which accounts for the two requests
    // counted below; a /v1/me would make it three.
    fresh.answerPath("/v1/service-info", 200, kServiceInfo);
    fresh.answerPath("/v1/service-info", 200, kServiceInfo);
    EXPECT_EQ(accountNoticeText(other->account().notice()), "");
    EXPECT_FALSE(other->account().restoreRetrying());
    EXPECT_EQ(fresh.transport->requests().size(), 2u);
}

TEST_F(Restore, ADemoServiceRestoresNothingAndIsAskedOnce)
{
    (void)begin(h, [&] { return model->account().loadSession(); });
    h.answerPath("/v1/service-info", 200,
        nlohmann::json{{"capabilities", {{"smsLogin", true}, {"registration", false}, {"demoLogin", true}}}}.dump());
    // One request in all: no /v1/me although a session is saved, and no second check, unlike the
    // case with nothing saved.
    EXPECT_EQ(h.transport->requests().size(), 1u);
    EXPECT_FALSE(model->client());
    EXPECT_FALSE(model->login().busy());
}

// MARK: the retry

class Retry : public Restore {
protected:
    // Leaves the model in the retry loop with one /v1/me already sent, so the counts in the tests
    // below start from 1. If an ASSERT here fails, gtest skips the test body.
    void SetUp() override
    {
        Restore::SetUp();
        start();
        h.runUntilIdle();
        h.transport->fail(TransportError::Kind::notConnected);
        h.answerPath("/v1/service-info", 200, kServiceInfo);
        ASSERT_TRUE(model->account().restoreRetrying());
        ASSERT_EQ(accountNoticeText(model->account().notice()), kRetryNotice);
    }

    // One full retry period. The clock moves first, then the executor runs, so that the round that
    // has come due gets as far as sending its request.
    void threeSeconds()
    {
        h.clock.advance(std::chrono::seconds{3});
        h.runUntilIdle();
    }
};

TEST_F(Retry, RestoresOnceTheServiceAnswers)
{
    // Checks the edge of the period: 2'999 ms bring no request, and the one further millisecond
    // that makes 3'000 does.
    h.clock.advance(std::chrono::milliseconds{2'999});
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 1u);
    h.clock.advance(std::chrono::milliseconds{1});
    h.runUntilIdle();
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 2u);
    EXPECT_FALSE(model->login().busy()); // the retry does not hold it
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson().dump());
    h.answerRefresh();
    h.answerPath("/v1/service-info", 200, kServiceInfo); // checked once more
    EXPECT_TRUE(model->client());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
    EXPECT_FALSE(model->account().restoreRetrying());
}

TEST_F(Retry, GivesUpAfterTwoHundredAttempts)
{
    // The start's attempt was not one of the 200.
    for (int attempt = 1; attempt <= 200; ++attempt) {
        threeSeconds();
        // Each round must have asked before it can be failed; the attempt number is printed to
        // show where a broken loop stopped.
        ASSERT_EQ(h.transport->waitingRequest().url.path(), "/v1/me") << attempt;
        h.transport->fail(TransportError::Kind::notConnected);
        // Lets the failure be handled, so that the next wait has begun before the clock is moved
        // again.
        h.runUntilIdle();
    }
    EXPECT_EQ(
        accountNoticeText(model->account().notice()), "没能恢复上次的登录，请重新登录。如果是网络问题，稍后再试。");
    EXPECT_FALSE(model->account().restoreRetrying());
    // 1 from SetUp plus 200 rounds.
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 201u);
}

TEST_F(Retry, ASignInMeanwhileEndsTheLoopWithoutARestore)
{
    // Signed in while the loop waits between rounds. The next round finds an account present and
    // ends without asking, so the count stays at 1 and acct-2 is kept.
    h.signIn(*model, "acct-2");
    threeSeconds();
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 1u);
    EXPECT_EQ(model->account().snapshot()->value().account.id, "acct-2");
}

TEST_F(Retry, ASignOutStopsTheLoopForGood)
{
    threeSeconds(); // a round is under way
    // Signs in while the round's /v1/me is still open, so that there is an account to sign out of.
    h.signIn(*model, "acct-2");
    (void)begin(h, [&] { return model->account().signOut(); });
    h.runUntilIdle();
    EXPECT_FALSE(model->account().restoreRetrying());
    // Should the round's answer still come, nothing is restored and nothing runs again.
    for (std::size_t index = 0; index < h.transport->waiting(); ++index) {
        // Other requests may be waiting too, so the round's own is searched for by path. If it was
        // cancelled, the search finds none and the test goes on.
        if (h.transport->waitingRequest(index).url.path() == "/v1/me") {
            h.transport->answerAt(index, 200, ModelHarness::snapshotJson().dump());
            break;
        }
    }
    h.runUntilIdle();
    // Nine more seconds, enough for three rounds if the loop were still alive. The count of 2
    // below is SetUp's request and the one round.
    for (int i = 0; i < 3; ++i)
        threeSeconds();
    EXPECT_FALSE(model->client());
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 2u);
}

// A retry must never sign the saved account in over a verification that holds a fresh
// token: the user would end up in an account they did not just sign in to.
TEST_F(Retry, NeverRacesAnSmsVerification)
{
    LoginTesting{model->login()}.busy() = true; // a verification runs
    for (int i = 0; i < 5; ++i)
        threeSeconds();
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 1u); // skipped rounds ask nothing

    LoginTesting{model->login()}.busy() = false;
    threeSeconds(); // a round begins before the verification does
    // Busy is raised between the request and its answer. The round has to look at it again when
    // the answer arrives, not only before asking.
    LoginTesting{model->login()}.busy() = true;
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson().dump());
    EXPECT_FALSE(model->client());
    // The good answer is dropped, not taken for a failure that ends the loop: the session is still
    // to be restored later.
    EXPECT_TRUE(model->account().restoreRetrying());
    LoginTesting{model->login()}.busy() = false;

    // Skipped rounds were not counted: 199 more failures still leave it trying.
    for (int attempt = 0; attempt < 198; ++attempt) {
        threeSeconds();
        h.transport->fail(TransportError::Kind::notConnected);
        h.runUntilIdle();
    }
    // The 198 failures and the dropped round come to at most 199 of 200. Had the five skipped
    // rounds counted as well, the sum would be 204 and the loop would have ended.
    EXPECT_TRUE(model->account().restoreRetrying());
}

// MARK: the development fixture

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        // The harness folder serves as the temporary directory, since whether a fixture file is
        // removed after reading depends on where it lies.
        h.environment["TMPDIR"] = h.folder.path().string();
        folder = h.folder.path() / "velmora-consumer-ui.a1b2";
        std::filesystem::create_directories(folder);
    }

    // The temporary stream is closed at the end of its statement, so the file is complete when the
    // path is returned. Binary mode keeps the byte count exact for the size cases.
    std::filesystem::path write(const std::filesystem::path& file, const std::string& text)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream{file, std::ios::binary} << text;
        return file;
    }

    // The extra note field shows that unknown members do not make a fixture invalid.
    std::string fixture(const std::string& endpoint = "http://127.0.0.1:4317") const
    {
        return nlohmann::json{{"endpoint", endpoint}, {"bearer", "fixture-token"}, {"note", "ignored"}}.dump();
    }

    // The variable is set before the model is made. loadSession then goes straight to /v1/me
    // without a service check, so tests answer that path first.
    void load(const std::filesystem::path& file)
    {
        h.environment[std::string{AppModel::kFixtureVariable}] = file.string();
        model = h.make();
        (void)begin(h, [&] { return model->account().loadSession(); });
        h.runUntilIdle();
    }

    ModelHarness h;
    std::filesystem::path folder;
    std::shared_ptr<AppModel> model;
};

TEST_F(Fixture, SignsInTheFixtureAccountAndTakesTheOneTimeFile)
{
    const auto file = write(folder / "native-client-fixture.json", fixture());
    load(file);
    // The file is gone before the service has answered, so it is used up even if the sign-in then
    // fails.
    EXPECT_FALSE(std::filesystem::exists(file));
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("native-fixture-user").dump());
    EXPECT_TRUE(model->account().fixtureSession());
    EXPECT_EQ(model->account().snapshot()->value().account.id, "native-fixture-user");
    ASSERT_NE(model->vocabulary().book(), nullptr);
    // The fixture account's words have no file behind them and, as there is no syncer, no upload
    // either; the PUT count below confirms it.
    EXPECT_FALSE(model->vocabulary().book()->file());
    EXPECT_FALSE(model->wordSyncer());
    // Lookups wait for the first refresh: before it, a query asks nothing.
    model->lookup().query("bank", "We sat by the bank of the river.");
    h.runUntilIdle();
    EXPECT_EQ(sent(h, "POST", "/v1/lookups"), 0u);
    h.answerRefresh({.account = "native-fixture-user"});
    model->lookup().query("bank", "We sat by the bank of the river.");
    h.runUntilIdle();
    EXPECT_EQ(sent(h, "POST", "/v1/lookups"), 1u);
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
    EXPECT_EQ(sent(h, "PUT", "/v1/words"), 0u);
    EXPECT_EQ(sent(h, "GET", "/v1/service-info"), 1u); // the refresh's only
    const auto& request = h.transport->requests().front();
    // The very first request goes to the endpoint named in the file.
    EXPECT_EQ(request.url.buffer(), "http://127.0.0.1:4317/v1/me");
}

TEST_F(Fixture, AFileElsewhereIsUsedAndKept)
{
    // Each place misses one condition for removal: the file name, the folder's name, or the folder
    // lying directly in TMPDIR.
    const std::filesystem::path places[] = {
        folder / "other-name.json",
        h.folder.path() / "elsewhere" / "native-client-fixture.json",
        h.folder.path() / "sub" / "velmora-consumer-ui.x" / "native-client-fixture.json",
    };
    for (const auto& file : places) {
        SCOPED_TRACE(file);
        write(file, fixture());
        load(file);
        EXPECT_TRUE(std::filesystem::exists(file));
        h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("native-fixture-user").dump());
        EXPECT_TRUE(model->account().fixtureSession());
        // The harness is used again for the next place, so requests left over from this model are
        // failed until none waits.
        while (h.transport->waiting() > 0) { // the refresh
            h.transport->fail(TransportError::Kind::notConnected);
            h.runUntilIdle();
        }
    }
}

TEST_F(Fixture, RefusedFixturesLeaveTheModelSignedOut)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> account; // the service's answer, when asked
    };
    auto padded = nlohmann::json{{"endpoint", "http://127.0.0.1:4317"}, {"bearer", "fixture-token"}, {"pad", ""}};
    // Length with an empty pad. Every x adds one byte, so 4'096 - base gives a text of exactly
    // 4'096 bytes and 4'095 - base one byte less.
    const auto base = padded.dump().size();
    padded["pad"] = std::string(4'096 - base, 'x');
    auto fits = padded;
    fits["pad"] = std::string(4'095 - base, 'x');
    // Cases without an account must be refused before anything is sent. The last two pass the file
    // checks and fail only because the service names an account other than native-fixture-user.
    const Case cases[] = {
        {"4096 bytes", padded.dump(), std::nullopt},
        {"localhost", fixture("http://localhost:4317"), std::nullopt},
        {"https", fixture("https://127.0.0.1:4317"), std::nullopt},
        {"not JSON", "endpoint=http://127.0.0.1:4317", std::nullopt},
        {"no bearer", nlohmann::json{{"endpoint", "http://127.0.0.1:4317"}}.dump(), std::nullopt},
        {"a refused token", nlohmann::json{{"endpoint", "http://127.0.0.1:4317"}, {"bearer", "a b"}}.dump(),
            std::nullopt},
        {"another account", fixture(), "acct-1"},
        {"4095 bytes is fine but the service refuses", fits.dump(), "standin-account-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transport for each case starts the request count at zero. It has to be in place
        // before load makes the model.
        h.transport = std::make_shared<FakeHttpTransport>();
        load(write(h.folder.path() / "kept" / "fixture.json", c.text));
        if (c.account)
            h.answerPath("/v1/me", 200, ModelHarness::snapshotJson(*c.account).dump());
        EXPECT_EQ(accountNoticeText(model->account().notice()), "虚构验收会话未连接。");
        EXPECT_FALSE(model->client());
        EXPECT_FALSE(model->account().fixtureSession());
        EXPECT_EQ(h.transport->requests().size(), c.account ? 1u : 0u);
        // Never tried again in this process, and no restore either.
        (void)begin(h, [&] { return model->account().loadDevelopmentSession(); });
        (void)begin(h, [&] { return model->account().loadSession(); });
        h.runUntilIdle();
        // The file lies where it is not removed after use, so a second attempt would have
        // something to read; the unchanged count shows that none was made.
        EXPECT_EQ(h.transport->requests().size(), c.account ? 1u : 0u);
    }
}

TEST_F(Fixture, AMissingFileIsRefused)
{
    load(folder / "native-client-fixture.json");
    EXPECT_EQ(accountNoticeText(model->account().notice()), "虚构验收会话未连接。");
    EXPECT_TRUE(h.transport->requests().empty());
}

TEST_F(Fixture, ARefreshThatEndsTheSessionLeavesLookupsWithoutService)
{
    load(write(folder / "native-client-fixture.json", fixture()));
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("native-fixture-user").dump());
    // This second /v1/me belongs to the refresh after the sign-in. A 401 here drops the client, so
    // lookups fall back to asking for a login.
    h.answerPath("/v1/me", 401, errorBody("UNAUTHORIZED"));
    EXPECT_FALSE(model->client());
    EXPECT_EQ(model->lookup().notice(), "请先登录。");
    EXPECT_EQ(accountNoticeText(model->account().notice()), "账号信息没能刷新，请稍后再试。");
}

TEST(FixtureMicrophone, OneSilentChunkThenNothingUntilStopped)
{
    // Coroutines advance only when runUntilIdle is called, which lets the test look at them
    // between steps.
    ManualExecutor ui;
    FixtureMicrophone microphone;
    bool authorized = false;
    auto ask = [&]() -> Awaitable<void> { authorized = co_await microphone.authorize(); };
    (void)Task<void>::spawnCallable(ui.executor(), ask);
    ui.runUntilIdle();
    EXPECT_TRUE(authorized);

    const auto stream = microphone.start();
    std::vector<std::optional<AudioChunk>> received;
    // The coroutine refers to received and stream, which are locals, so it has to finish before
    // the test returns. The empty optional that ends the stream is stored too.
    auto read = [&]() -> Awaitable<void> {
        for (;;) {
            auto chunk = co_await stream->next();
            received.push_back(chunk);
            if (!chunk)
                co_return;
        }
    };
    const auto reader = Task<void>::spawnCallable(ui.executor(), read);
    ui.runUntilIdle();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(*received[0], AudioChunk(3'200, 0));
    // One chunk received and the reader not done: next() is waiting, and has not reported an end.
    EXPECT_FALSE(reader.isDone());

    microphone.stop();
    ui.runUntilIdle();
    ASSERT_TRUE(reader.isDone());
    reader.resultForTesting(); // ended without an error
    // The silent chunk and the empty optional that marks the end.
    EXPECT_EQ(received.size(), 2u);
}

TEST(FixtureMicrophone, BuffersAtMostFourChunks)
{
    FixtureMicrophone microphone;
    const auto stream = microphone.start();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(stream->push(AudioChunk(2, 0)));
    // start() has already put its silent chunk in the buffer and nobody reads it, so three pushes
    // make four. The fifth chunk is refused, and that ends the stream.
    EXPECT_FALSE(stream->push(AudioChunk(2, 0)));
    EXPECT_TRUE(stream->isEnded());
}

} // namespace
} // namespace velmora

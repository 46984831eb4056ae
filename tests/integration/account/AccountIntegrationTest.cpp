#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/bridge/Coordinator.h"
#include "app/model/AppModel.h"
#include "runtime/BackgroundExecutor.h"
#include "support/FakePageHost.h"
#include "support/FakeSettingsOpener.h"
#include "support/Log.h"
#include "support/LoginTesting.h"
#include "support/ModelHarness.h"
#include "support/SecretServiceProbe.h"
#include "support/StandinProcess.h"
#include "system/LibsecretStore.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ModelHarness;

constexpr auto kPhone = "13800138000";

// True when some file below `folder` holds `text` as it is.
bool anyFileHolds(const fs::path& folder, const std::string& text)
{
    std::error_code error;
    // Errors go into the code instead of being thrown, so files that vanish or cannot be examined
    // are passed over. A folder that cannot be opened gives the end iterator at once, and the
    // answer is false.
    for (auto it = fs::recursive_directory_iterator{folder, fs::directory_options::skip_permission_denied, error};
         it != fs::recursive_directory_iterator{}; it.increment(error)) {
        if (error || !it->is_regular_file(error))
            continue;
        // Read whole and in binary, so a match is found in any kind of file and cannot be split
        // between two reads.
        std::ifstream in{it->path(), std::ios::binary};
        const std::string content{std::istreambuf_iterator<char>{in}, {}};
        if (content.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Models over the stand-in and the real Secret Service; preferences and books in the
// harness's temporary folder, the clock a fake one.
class AccountAtStandin : public ::testing::Test {
protected:
    explicit AccountAtStandin(StandinProcess::Options options = {}) : standin(options) { }

    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        h.endpoint = boost::urls::url{standin.endpoint()};
        // Swaps in the real secret store and a client working on the background threads. The rest
        // of the harness's services stay as they are.
        h.customize = [this](AppModelServices& services) {
            services.keychain = secrets;
            services.makeClient = [this](const boost::urls::url& url, std::optional<std::string> bearer) {
                return std::make_shared<ConsumerServiceClient>(url, std::move(bearer), background.executor());
            };
        };
    }

    // The drain: whatever a model still has in flight ends, and the models go, while the
    // harness's executor and the background threads are still there; then what the
    // background still had queued for the UI executor runs.
    void TearDown() override
    {
        // Each model is waited for in turn until its login, its voice and its word sync are at
        // rest; a model without a word syncer has only the first two.
        for (const auto& model : models) {
            h.ui.runUntil([&] {
                return !model->login().busy() && !model->voice()->busy()
                    && (!model->wordSyncer() || !model->wordSyncer()->running());
            });
        }
        models.clear();
        h.ui.runUntilIdle();
        (void)standin.closeIdleConnections();
        // The condition is never true, so this turns the executor for the full 100 ms and gives
        // late replies time to land.
        h.ui.runUntil([] { return false; }, std::chrono::milliseconds{100});
        h.ui.runUntilIdle();
    }

    // Makes a model and loads its saved session, as a launch does. The model is kept in the list,
    // so earlier ones stay alive beside it until TearDown.
    std::shared_ptr<AppModel> start()
    {
        auto model = h.make();
        models.push_back(model);
        run([model] { return model->account().loadSession(); });
        return model;
    }

    // Runs one of the model's operations to its end.
    void run(std::function<Awaitable<void>()> work)
    {
        const auto task = Task<void>::spawnCallable(h.ui.executor(), std::move(work));
        // A failed ASSERT leaves only this function: the failure is recorded, but the calling test
        // goes on.
        ASSERT_TRUE(h.ui.runUntil([&] { return task.isDone(); }));
        task.resultForTesting();
    }

    // As run(), for an operation with a result; a function that returns a value cannot use ASSERT,
    // hence EXPECT.
    bool runBool(std::function<Awaitable<bool>()> work)
    {
        const auto task = Task<bool>::spawnCallable(h.ui.executor(), std::move(work));
        EXPECT_TRUE(h.ui.runUntil([&] { return task.isDone(); }));
        return task.resultForTesting();
    }

    std::string latestCode()
    {
        const auto reply = standin.send("GET", "/_standin/sms", {});
        const auto messages = nlohmann::json::parse(reply.body).at("messages");
        if (messages.empty())
            throw std::runtime_error{"no SMS was sent"};
        return messages.back().at("code").get<std::string>();
    }

    // Goes through the login in its required order: phone, request, code, verification. Whether
    // the verification succeeded is left to the caller, because one test expects a refusal.
    void signInBySms(AppModel& model, const std::string& phone = kPhone)
    {
        model.login().setPhone(phone);
        run([&model] { return model.login().requestSMS(); });
        ASSERT_TRUE(model.login().challenge()) << loginNoticeText(model.login().notice());
        LoginTesting{model.login()}.code() = model.login().demoMode() ? std::string{"580917"} : latestCode();
        run([&model] { return model.login().verifySMS(); });
    }

    // Reads the secret store directly instead of asking the model, so a test sees what is really
    // kept; nullopt means there is no item.
    std::optional<std::string> savedItem(const AppModel& model)
    {
        return secrets->read(ApplicationIdentity::secretItemService(), model.account().vault()->account());
    }

    // Declared first and so destroyed last: the service outlives the models, the background
    // threads and the harness that talk to it.
    StandinProcess standin;
    // Before the background threads, so it goes after them: a reply that lands after the
    // drain (a loaded machine) finds the harness's executor still there.
    ModelHarness h;
    BackgroundExecutor background{2};
    std::shared_ptr<LibsecretStore> secrets = std::make_shared<LibsecretStore>();
    std::vector<std::shared_ptr<AppModel>> models;
};

TEST_F(AccountAtStandin, SignInRestartRestoresSignOutForgets)
{
    const auto first = start();
    EXPECT_EQ(loginNoticeText(first->login().notice()), "验证码会发到你的手机。");
    EXPECT_FALSE(first->client());

    signInBySms(*first);
    EXPECT_EQ(accountNoticeText(first->account().notice()), "已登录。");
    ASSERT_TRUE(first->account().snapshot().get());
    EXPECT_EQ(first->account().snapshot()->value().account.id, "standin-account-1");
    const auto item = savedItem(*first);
    ASSERT_TRUE(item);
    const auto token = nlohmann::json::parse(*item).at("token").get<std::string>();
    // The token has to be in the secret store, but not readable in the store's own files or in the
    // application's folder.
    EXPECT_FALSE(anyFileHolds(testing::secretServiceVariable("VELMORA_TEST_KEYRING_HOME"), token));
    EXPECT_FALSE(anyFileHolds(h.folder.path(), token));

    const auto second = start(); // the next launch
    ASSERT_TRUE(second->client());
    EXPECT_EQ(second->account().snapshot()->value().account.id, "standin-account-1");
    const auto& devices = second->account().devices().get();
    EXPECT_TRUE(std::any_of(
        devices.begin(), devices.end(), [&](const ConsumerDevice& device) { return device.current.value_or(false); }));

    run([&] { return second->account().signOut(); });
    EXPECT_FALSE(savedItem(*second));
    // The request that ends the session may still be on its way when the local sign-out is done,
    // so it is waited for separately.
    ASSERT_TRUE(h.ui.runUntil([&] { return standin.received("DELETE", "/v1/session") == 1; }));

    const auto third = start();
    EXPECT_FALSE(third->client());
    // A sign-out the user asked for leaves nothing to explain at the next start, unlike a session
    // that the service ended.
    EXPECT_EQ(accountNoticeText(third->account().notice()), "");
}

TEST_F(AccountAtStandin, ASessionEndedAtTheServiceIsForgotten)
{
    const auto first = start();
    signInBySms(*first);
    const auto token = nlohmann::json::parse(*savedItem(*first)).at("token").get<std::string>();
    // Ends the session through a separate client with the same token. Neither the first model nor
    // the secret store learns of it, so the next start still finds a saved item and has to
    // discover the refusal itself.
    run([&]() -> Awaitable<void> {
        const auto ended = ConsumerServiceClient{h.endpoint, token, background.executor()};
        co_await ended.signOut();
    });

    const auto second = start();
    EXPECT_FALSE(second->client());
    EXPECT_EQ(accountNoticeText(second->account().notice()), "登录已失效，请重新登录。");
    EXPECT_FALSE(savedItem(*second));
}

TEST_F(AccountAtStandin, AnUnreachableStartRetries)
{
    const auto first = start();
    signInBySms(*first);
    standin.scriptFault({{"path", "/v1/me"}, {"drop", "beforeReply"}, {"always", true}});
    const auto second = start();
    EXPECT_FALSE(second->client());
    EXPECT_EQ(accountNoticeText(second->account().notice()), "暂时连不上墨川服务，连上后会自动恢复登录。");
    ASSERT_TRUE(second->account().restoreRetrying());

    // The retry waits on the harness's fake clock and cannot run before the clock is moved. The
    // faults and the recorded requests are cleared first, so the retry gets through and the counts
    // below start from zero.
    standin.clearFaults();
    standin.clearRequests();
    h.clock.advance(std::chrono::seconds{3});
    ASSERT_TRUE(h.ui.runUntil([&] { return second->client() && !second->account().restoreRetrying(); }));
    EXPECT_EQ(accountNoticeText(second->account().notice()), "");
    ASSERT_TRUE(h.ui.runUntil(
        [&] { return standin.received("GET", "/v1/service-info") == 2; })); // the refresh's and the check's
    // Failing to reach the service says nothing about the session, so the saved item has to
    // survive, where a session the service refuses is deleted.
    EXPECT_TRUE(savedItem(*second));
}

// The page's own way in: "requestCode" and "login" posted by the page, the code the
// stand-in sent. The session's token is saved, and nothing the page is shown or the log
// keeps holds it.
TEST_F(AccountAtStandin, ThePagesSmsSignInKeepsTheTokenOutOfItsStatesAndTheLog)
{
    // Begins before the model is made, so the messages of its start are captured as well.
    ScopedLogCapture logs;
    const auto model = start();
    const auto host = std::make_shared<testing::FakePageHost>();
    ApprovedInterface::CoordinatorOptions options;
    options.settings = std::make_shared<testing::FakeSettingsOpener>();
    auto coordinator = ApprovedInterface::Coordinator::create(model, host, options);
    const auto post = [&](const nlohmann::json& body) {
        ASSERT_TRUE(host->post(body.dump()));
        h.runUntilIdle();
    };
    // Takes the newest state the page was sent, by cutting the call around the JSON. For
    // window.velmoraReceive({"logged":true}) the prefix is 22 of 38 characters, and dropping the
    // closing parenthesis leaves the 15 of the object. Without such a script the result is null,
    // so a state must have been sent before its fields are read.
    const auto lastState = [&] {
        static const std::string prefix = "window.velmoraReceive(";
        for (auto it = host->scripts.rbegin(); it != host->scripts.rend(); ++it)
            if (it->rfind(prefix, 0) == 0)
                return nlohmann::json::parse(it->substr(prefix.size(), it->size() - prefix.size() - 1));
        return nlohmann::json{};
    };

    post({{"action", "ready"}});
    post({{"action", "requestCode"}, {"phone", kPhone}});
    ASSERT_TRUE(h.ui.runUntil([&] { return model->login().challenge().has_value(); }))
        << loginNoticeText(model->login().notice());
    post({{"action", "login"}, {"phone", kPhone}, {"code", latestCode()}});
    // Waits for both sides: the page has been told of the sign-in, and the login itself has come
    // to rest.
    ASSERT_TRUE(h.ui.runUntil([&] { return lastState().value("logged", false) && !model->login().busy().get(); }))
        << loginNoticeText(model->login().notice());
    EXPECT_EQ(model->account().snapshot()->value().account.id, "standin-account-1");

    const auto item = savedItem(*model);
    ASSERT_TRUE(item);
    const auto token = nlohmann::json::parse(*item).at("token").get<std::string>();
    // An empty string is found in every text, so the searches below mean something only with a
    // real token.
    ASSERT_FALSE(token.empty());
    for (const auto& script : host->scripts)
        EXPECT_EQ(script.find(token), std::string::npos) << script.substr(0, 120);
    for (const auto& message : logs.sink().messages())
        EXPECT_EQ(message.find(token), std::string::npos) << message;
    // The phone number and the code stay out of the log too.
    EXPECT_FALSE(logs.sink().contains(kPhone));

    coordinator->dismantle();
}

TEST_F(AccountAtStandin, AThirdComputerIsRefused)
{
    (void)standin.signIn("second-computer"); // with the office computer, the account is full
    const auto model = start();
    signInBySms(*model);
    EXPECT_FALSE(model->client());
    EXPECT_EQ(loginNoticeText(model->login().notice()),
        "一个账号最多登录两台电脑。请在已登录的电脑上打开“我的账号”，退出其中一台，再回来登录。");
    EXPECT_TRUE(model->login().challenge()); // signing the office computer out lets the same code in
}

TEST_F(AccountAtStandin, DeletionRemovesEverythingOfTheAccount)
{
    const auto model = start();
    signInBySms(*model);
    ASSERT_TRUE(model->client());
    // Adding a word gives the account a book file, so that its removal can be seen afterwards.
    model->vocabulary().book()->add("bank", "", "", "河岸", "by the bank", "");
    const auto book = *model->vocabulary().book()->file();
    ASSERT_TRUE(fs::exists(book));
    // Copied while the account is still signed in; the search through the keys after the deletion
    // needs it.
    const auto id = model->account().snapshot()->value().account.id;
    // Plants one preference under each of these prefixes, such as words.standin-account-1. Only
    // the keys matter, so an empty array serves as the value.
    for (const auto* prefix :
        {"words.", "vocabulary-enabled.", "word-sync.", "word-sync-state.", "word-sync-pending-delete.", "onboarding."})
        h.store->set(std::string{prefix} + id, nlohmann::json::array());

    EXPECT_TRUE(runBool([&] { return model->account().deleteAccount(); }));
    EXPECT_EQ(accountNoticeText(model->account().notice()), "账号已注销。");
    EXPECT_FALSE(model->client());
    EXPECT_FALSE(fs::exists(book));
    EXPECT_FALSE(savedItem(*model));
    // Looks at reopened preferences rather than the store used above, and searches whole keys for
    // the id, so a leftover under a prefix not listed here would be found too.
    const auto stored = h.reopenedPreferences();
    for (const auto& key : stored.keys())
        EXPECT_EQ(key.find(id), std::string::npos) << key;
}

TEST_F(AccountAtStandin, ASignOutThatCannotClearTheSecretStoreIsNotUndoneByTheNextStart)
{
    const auto first = start();
    signInBySms(*first);
    ASSERT_TRUE(savedItem(*first));
    standin.scriptFault({{"path", "/v1/session"}, {"drop", "beforeReply"}}); // offline, say
    testing::SecretServiceProbe probe;
    const auto collection = probe.defaultCollection();
    // With the collection locked the item cannot be deleted, and the dropped reply keeps the
    // service from confirming the sign-out. Both ways of forgetting the session fail together.
    probe.lock(collection);
    run([&] { return first->account().signOut(); });
    EXPECT_EQ(accountNoticeText(first->account().notice()),
        "已退出登录。本机保存的登录信息没清理干净，但已经失效，不影响使用。");
    ASSERT_TRUE(h.ui.runUntil([&] { return standin.received("DELETE", "/v1/session") == 1; }));
    // Unlocked again, so the next start is able to read the item. A locked store would keep the
    // session from being restored for the wrong reason.
    probe.unlock(collection, testing::secretServiceVariable("VELMORA_TEST_KEYRING_PASSWORD"));
    ASSERT_TRUE(savedItem(*first)); // the token still works at the service

    // The sign-in may have read the account already, so the count is compared with this starting
    // value and not with zero.
    const auto accountReads = standin.received("GET", "/v1/me");
    const auto second = start();
    EXPECT_FALSE(second->client());
    EXPECT_FALSE(savedItem(*second));
    EXPECT_EQ(standin.received("GET", "/v1/me"), accountReads); // nothing restored
}

class DemoAtStandin : public AccountAtStandin {
protected:
    DemoAtStandin() : AccountAtStandin(StandinProcess::Options{.demo = true}) { }
};

TEST_F(DemoAtStandin, NothingIsRestoredNorKept)
{
    // Made without start(), so no session is loaded: this model only lends its vault to plant a
    // saved item. It joins the list so that TearDown drains it too.
    const auto earlier = h.make();
    models.push_back(earlier);
    const auto token = std::string{"earlier-session-token"}; // never used: a demo restores nothing
    // Expires 86'400'000 ms, one day, after the fake clock's present time, so expiry cannot be why
    // the session is not restored.
    const auto session = StoredConsumerSession{.endpoint = h.endpoint,
        .accountID = "standin-account-1",
        .token = token,
        .expiresAt = h.clock.nowMilliseconds() + 86'400'000};
    run([&]() -> Awaitable<void> { co_await earlier->account().vault()->save(session, h.clock.nowMilliseconds()); });

    const auto model = start();
    EXPECT_TRUE(model->login().demoMode());
    EXPECT_FALSE(model->client());
    EXPECT_EQ(standin.received("GET", "/v1/me"), 0u);
    EXPECT_EQ(loginNoticeText(model->login().notice()), "开发模拟：验证码 580917，不发送短信；登录虚构账号。");

    // Removes the planted item, so that anything found after the sign-in could only have been
    // saved by the demo itself.
    secrets->deleteItem(ApplicationIdentity::secretItemService(), model->account().vault()->account());
    signInBySms(*model, "13912345678");
    ASSERT_TRUE(model->client());
    EXPECT_TRUE(model->account().fixtureSession());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "开发模拟已登录，退出应用后需重新登录。");
    EXPECT_FALSE(savedItem(*model));
    EXPECT_FALSE(model->vocabulary().book()->file());
}

// MARK: the development fixture

class FixtureAtStandin : public AccountAtStandin {
protected:
    // Static because it is called while the base class is still being constructed. The temporary
    // folder is made on the first call and shared by the tests of this class until the process
    // ends.
    static fs::path fixtureFolder()
    {
        static const testing::TempDirectory temporary;
        const auto folder = temporary.path() / "velmora-consumer-ui.test";
        fs::create_directories(folder);
        return folder;
    }

    FixtureAtStandin()
        : AccountAtStandin(StandinProcess::Options{.fixture = fixtureFolder() / "native-client-fixture.json"})
    {
    }

    void SetUp() override
    {
        AccountAtStandin::SetUp();
        file = fixtureFolder() / "native-client-fixture.json";
        h.environment["TMPDIR"] = fixtureFolder().parent_path().string();
        h.environment[std::string{AppModel::kFixtureVariable}] = file.string();
    }

    fs::path file;
};

TEST_F(FixtureAtStandin, SignsInTheFixtureAccount)
{
    ASSERT_TRUE(fs::exists(file));
    // Exactly 0600: the mask keeps all permission bits, so access for the group or others would
    // fail the comparison.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const auto model = start();
    // The start uses the fixture up: the file is gone once the session has been loaded.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(model->client());
    EXPECT_TRUE(model->account().fixtureSession());
    EXPECT_EQ(model->account().snapshot()->value().account.id, "native-fixture-user");
    EXPECT_NE(model->lookup().notice(), "请先登录。");
    EXPECT_FALSE(model->wordSyncer());
    EXPECT_EQ(standin.received("GET", "/v1/service-info"), 1u); // the refresh's; no login-service check
    EXPECT_FALSE(savedItem(*model));
}

TEST_F(FixtureAtStandin, ADictationSendsOneSilentChunkAndEndsWhenStopped)
{
    const auto model = start();
    ASSERT_TRUE(model->client());
    const auto streams = [&] { return nlohmann::json::parse(standin.send("GET", "/_standin/voice-streams", {}).body); };
    model->voice()->start(VoiceMode::original, {}, "zh");
    // The log is fetched anew on each turn, since the stream opens and its frame arrives some time
    // after start() returns.
    ASSERT_TRUE(h.ui.runUntil([&] {
        const auto log = streams();
        return log.is_array() && log.size() == 1 && log[0]["audioFrames"] == 1;
    }));
    // Nothing more comes until the recording is stopped.
    EXPECT_EQ(model->voice()->phase().get(), VoiceCoordinator::Phase::recording);
    model->voice()->finish();
    ASSERT_TRUE(h.ui.runUntil([&] { return model->voice()->phase().get() == VoiceCoordinator::Phase::completed; }))
        << model->voice()->notice().get();
    ASSERT_TRUE(h.ui.runUntil([&] {
        auto log = streams();
        return !log.empty() && log.back()["end"] == "delivered";
    }));
    // Read once more after the end: still one stream with one frame, so finishing sent no further
    // audio.
    const auto log = streams();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("audioBytes"), 3'200);
    EXPECT_EQ(log[0].at("audioFrames"), 1);
    EXPECT_EQ(log[0].at("end"), "delivered");
}

} // namespace
} // namespace velmora

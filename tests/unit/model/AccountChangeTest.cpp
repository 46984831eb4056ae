/*
 * Drives the account model through clearing, attaching, sign-out and deletion, with a ModelHarness
 * supplying the transport, keychain and preferences. An operation is started with begin or
 * beginBool, the harness runs until idle, and the test then answers or fails the waiting request
 * and checks what changed. Keychain items, stored keys and notices are checked along with the
 * model, because an account leaves traces in each. Login's busy flag is shared by sign-out and
 * deletion, and the account generation moves when the account is cleared or replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/model/AppModel.h"
#include "runtime/Cancelled.h"
#include "support/AccountTesting.h"
#include "support/LoginTesting.h"
#include "unit/model/AccountTesting.h"

namespace velmora {
namespace {

using testing::bearerOf;
using testing::begin;
using testing::beginBool;
using testing::errorBody;
using testing::ModelHarness;
using testing::saveSession;
using testing::sent;

// MARK: the account clear

struct ClearStart {
    const char* name;
    bool signedIn;
};

// Runs the clear both signed in and signed out, since the reset must not depend on there being a
// client.
class AccountClear : public ::testing::TestWithParam<ClearStart> { };

// The setup seeds fields with values unlike their cleared state, so that a reset the model skips
// shows up in the expectations.
TEST_P(AccountClear, ResetsEveryPerAccountFieldAndKeepsTheRest)
{
    ModelHarness h;
    h.permissions = testing::noPermissions();
    const auto model = h.make();
    if (GetParam().signedIn)
        h.signIn(*model);
    model->dictionarySearch().setDictionaryForTesting("q", true,
        DictionaryNotice{.kind = DictionaryNotice::Kind::nothingFound, .query = "q"},
        DictionaryAnswer{.id = "a", .query = "q"});
    model->dictionarySearch().setTranslationForTesting(
        Translation{.source = "t", .text = "t"}, true, TranslateNotice{.kind = TranslateNotice::Kind::failed});
    model->dictation().setInsertionForTesting(InsertionStatus::confirmed, InsertionNotice::verified);
    AccountTesting{model->account()}.devices() = std::vector<ConsumerDevice>{{.id = "d1"}};
    AccountTesting{model->account()}.deviceBusy() = true;
    // The clear must take this mark off, or the next account would be treated as a fixture and its
    // sign-out would leave the vault alone.
    AccountTesting{model->account()}.fixtureSession() = true;
    LoginTesting{model->login()}.challenge()
        = ConsumerSMSChallenge{.challengeId = "c", .expiresAt = 1, .retryAfterSeconds = 60};
    model->login().setPhone("13800138000");
    LoginTesting{model->login()}.code() = std::string{"123456"};
    LoginTesting{model->login()}.inviteCode() = std::string{"AB12"};
    LoginTesting{model->login()}.heardFrom() = std::string{"zhihu"};
    // Seeded as register because the cleared value is login, not an empty string.
    LoginTesting{model->login()}.intent() = std::string{"register"};
    LoginTesting{model->login()}.suggest() = std::string{"login"};
    LoginTesting{model->login()}.inviteOutcome() = InviteOutcomeNotice{.id = "x", .state = "accepted"};
    AccountTesting{model->account()}.cardItems() = std::vector<ConsumerCard>{ConsumerCard{}};
    AccountTesting{model->account()}.cardBusy() = true;
    // The line goes; whether it was an error stays, as the page reads it.
    AccountTesting{model->account()}.cardNotice() = CardNotice{.kind = CardNotice::Kind::tryLater, .isError = true};
    // The note about the code just sent (or a refused phone) goes with the challenge.
    LoginTesting{model->login()}.smsAvailable() = true;
    LoginTesting{model->login()}.notice() = LoginNotice{.kind = LoginNoticeKind::codeSent};
    // The error mark is set on top of the kind. The clear must drop it along with the line, unlike
    // the card notice, which keeps its mark.
    LoginTesting{model->login()}.notice().modify([](auto& notice) { notice.isError = true; });
    // Left alone by the clear.
    AccountTesting{model->account()}.notice() = AccountNotice{AccountNoticeKind::revokeFailed};
    LoginTesting{model->login()}.busy() = true;
    LoginTesting{model->login()}.smsRetryAt() = 42;
    model->dictionarySearch().setAvailability(true, false);
    AccountTesting{model->account()}.lastRefresh() = 7;
    // The counters are read before the clear because the expectations are about movement, not
    // absolute values.
    const auto generation = model->account().generation().current();
    const auto refreshGeneration = model->account().refreshGeneration().current();
    const auto version = model->vocabulary().version();

    model->account().clear();

    EXPECT_FALSE(model->client());
    EXPECT_FALSE(model->account().snapshot().get());
    // Moving the account generation lets work begun under the old account find out that it is
    // stale. The refresh generation is a separate counter and stays put.
    EXPECT_NE(model->account().generation().current(), generation);
    EXPECT_EQ(model->account().refreshGeneration().current(), refreshGeneration);
    // Exactly one step: a clear that bumped the version twice, or not at all while signed out,
    // would fail here.
    EXPECT_EQ(model->vocabulary().version(), version + 1);
    EXPECT_FALSE(model->wordSyncer());
    EXPECT_FALSE(model->wordSyncEnabled);
    EXPECT_EQ(model->vocabulary().book(), nullptr);
    EXPECT_TRUE(model->vocabulary().entries()->empty());
    EXPECT_EQ(model->onboarding.get(), OnboardingProgress{});
    EXPECT_FALSE(model->account().fixtureSession());
    const auto& search = model->dictionarySearch();
    EXPECT_FALSE(search.dictionaryBusy());
    EXPECT_EQ(search.dictionaryNotice().get(), DictionaryNotice{});
    EXPECT_EQ(search.dictionaryQuery().get(), "");
    EXPECT_FALSE(search.dictionaryAnswer().get());
    EXPECT_FALSE(search.translateBusy());
    EXPECT_EQ(search.translateNotice()->kind, TranslateNotice::Kind::none);
    EXPECT_FALSE(search.translation().get());
    EXPECT_EQ(insertionNoticeText(model->dictation().insertionNotice()), "");
    EXPECT_EQ(insertionStatusText(model->dictation().insertionStatus()), "尚无结果");
    EXPECT_TRUE(model->account().devices()->empty());
    EXPECT_FALSE(model->account().deviceBusy());
    EXPECT_FALSE(model->login().challenge());
    EXPECT_EQ(model->login().phone().get(), "");
    EXPECT_EQ(model->login().code().get(), "");
    EXPECT_EQ(model->login().inviteCode().get(), "");
    EXPECT_EQ(model->login().heardFrom().get(), "");
    EXPECT_EQ(model->login().intent().get(), "login");
    EXPECT_EQ(model->login().suggest().get(), "");
    EXPECT_FALSE(model->login().inviteOutcome().get());
    EXPECT_TRUE(model->account().cardItems()->empty());
    EXPECT_FALSE(model->account().cardBusy());
    EXPECT_EQ(cardNoticeText(model->account().cardNotice()), "");
    EXPECT_EQ(model->lookup().notice(), "请先登录。");
    // smsAvailable survives the clear and decides the resting line, so the note about a sent code
    // gives way to the promise of an SMS code.
    EXPECT_EQ(loginNoticeText(model->login().notice()), "验证码会发到你的手机。");
    EXPECT_FALSE(model->login().notice()->isError);

    // The account notice survives, so a line saying why the account went is not wiped by the clear
    // itself.
    EXPECT_EQ(model->account().notice().get(), AccountNotice{AccountNoticeKind::revokeFailed});
    EXPECT_TRUE(model->login().smsAvailable());
    EXPECT_TRUE(model->login().busy());
    EXPECT_EQ(model->login().smsRetryAt().get(), 42);
    EXPECT_TRUE(model->account().cardNotice()->isError);
    EXPECT_TRUE(search.translateAvailable());
    EXPECT_EQ(model->account().lastRefresh(), 7);
}

// The parameter's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Account, AccountClear,
    ::testing::Values(ClearStart{"signedIn", true}, ClearStart{"signedOut", false}),
    [](const auto& info) { return std::string{info.param.name}; });

// The resting login line is rebuilt from demo mode and SMS availability, not from the previous
// notice: the same demoCodeSent seed ends as three different texts.
TEST(AccountClear, TheSignInCardSaysWhatTheServiceOffers)
{
    const struct {
        const char* why;
        bool demo;
        bool sms;
        const char* notice;
    } cases[] = {
        {"demo login", true, false, "开发模拟：验证码 580917，不发送短信；登录虚构账号。"},
        {"SMS login", false, true, "验证码会发到你的手机。"},
        {"not known until the next check", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ModelHarness h;
        const auto model = h.make();
        LoginTesting{model->login()}.demoMode() = c.demo;
        LoginTesting{model->login()}.smsAvailable() = c.sms;
        LoginTesting{model->login()}.notice() = LoginNotice{.kind = LoginNoticeKind::demoCodeSent};
        model->account().clear();
        EXPECT_EQ(loginNoticeText(model->login().notice()), c.notice);
    }
}

// A press's own line gives way to the voice shortcut's resting line, registered or not.
TEST(AccountClear, RebuildsTheShortcutNotice)
{
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered);
        ModelHarness h;
        // The combo and the trust setting go in before make(), so they are already there when the
        // model is built.
        h.store->set("voice-shortcut-combo", encodeShortcutCombo(ShortcutCombo{54, 0}).dump()); // right Ctrl
        h.inputMonitors->trusted = registered;
        const auto model = h.make();
        LoginTesting{model->login()}.demoMode() = true;
        model->dictation().shortcutPressed();
        h.runUntilIdle();
        // Without this check the test could pass on a resting line that the press never replaced.
        ASSERT_EQ(model->shortcuts().notice()->kind, ShortcutNotice::Kind::waitForBar);
        model->account().clear();
        // A registered shortcut names its key and how to stop recording; an unregistered one sends
        // the user to set it up again. Nobody is signed in here, so neither text needs an account.
        EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()),
            registered ? "已启用 右 Ctrl，再按一次结束录音。" : "语音快捷键暂不可用，请在言出法随页重新设置。");
    }
}

// Stored onboarding progress outlives the clear in a product build. A fixture session, or a local
// test endpoint in the installed info, has the key removed instead.
TEST(AccountClear, OnboardingStartsAfreshOnlyForFixturesAndLocalTestBuilds)
{
    struct Case {
        const char* name;
        bool fixture;
        bool localTestInfo;
        bool removed;
    };
    const Case cases[] = {
        {"product build", false, false, false},
        {"fixture session", true, false, true},
        {"local-test build", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        h.installedInfo = c.localTestInfo ? nlohmann::json{{"VelmoraLocalTestEndpoint", "http://127.0.0.1:4317"}}
                                          : nlohmann::json::object();
        const auto model = h.make();
        h.signIn(*model);
        model->acknowledgeOnboardingPrivacy();
        // Acknowledging the privacy step stores the key. If it were not there, the removal check
        // would pass with nothing removed.
        ASSERT_TRUE(h.store->contains("onboarding.acct-1"));
        AccountTesting{model->account()}.fixtureSession() = c.fixture;
        model->account().clear();
        EXPECT_EQ(!h.store->contains("onboarding.acct-1"), c.removed);
    }
}

// Attaching in demo mode gives a book with no file and a syncer that is present while word sync
// stays disabled.
TEST(AccountAttach, DemoModeKeepsTheBookInMemoryAndBuildsAnIdleSyncer)
{
    ModelHarness h;
    const auto model = h.make();
    LoginTesting{model->login()}.demoMode() = true;
    model->account().attach(
        std::make_shared<ConsumerServiceClient>(h.endpoint, std::optional<std::string>{"token-1"}, h.transport),
        testing::snapshotOf("acct-1"), false);
    EXPECT_FALSE(model->wordSyncEnabled);
    ASSERT_NE(model->vocabulary().book(), nullptr);
    EXPECT_FALSE(model->vocabulary().book()->file());
    EXPECT_TRUE(model->wordSyncer());
    EXPECT_EQ(model->session().accountID(), std::optional<std::string>{"acct-1"});

    // The second attach replaces the account with no clear in between. The generation must still
    // move, and the book must now have a file instead of carrying on as the in-memory one.
    LoginTesting{model->login()}.demoMode() = false;
    const auto before = model->account().generation().current();
    model->account().attach(
        std::make_shared<ConsumerServiceClient>(h.endpoint, std::optional<std::string>{"token-2"}, h.transport),
        testing::snapshotOf("acct-2"), false);
    EXPECT_NE(model->account().generation().current(), before);
    EXPECT_TRUE(model->wordSyncEnabled);
    ASSERT_NE(model->vocabulary().book(), nullptr);
    EXPECT_TRUE(model->vocabulary().book()->file());
    EXPECT_NE(model->lookup().notice(), "请先登录。");
}

// MARK: sign-out

const std::string kServiceInfo = nlohmann::json{{"capabilities", {{"smsLogin", true}, {"registration", true}}}}.dump();

// With no client there is nothing to end: the call sends no request, leaves the keychain alone,
// keeps the existing notice and does not leave the busy flag set.
TEST(SignOut, WithoutAnAccountNothingHappens)
{
    ModelHarness h;
    const auto model = h.make();
    AccountTesting{model->account()}.notice() = accountLine("之前的");
    (void)begin(h, [&] { return model->account().signOut(); });
    h.runUntilIdle();
    EXPECT_TRUE(h.transport->requests().empty());
    EXPECT_TRUE(h.keychain->calls().empty());
    EXPECT_EQ(model->account().notice().get(), accountLine("之前的"));
    EXPECT_FALSE(model->login().busy());
}

// Base for tests that need a signed-in account whose session is also saved. These are two steps in
// SetUp: signIn gives the model its client, and saveSession fills the vault.
class SignedIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        h.signIn(*model);
        saveSession(h, *model, "acct-1", "token-1");
        // Later tests count from this single item: one left or none left tells whether the vault
        // was emptied.
        ASSERT_EQ(h.keychain->itemCount(), 1u);
    }

    // Declared before the model, so the model pointer is released first and the harness outlives
    // it.
    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

// The local part is finished while the DELETE is still waiting: client gone, vault empty, busy
// flag down. Sign-out therefore does not hang on a slow or unreachable service.
TEST_F(SignedIn, SignOutEmptiesTheVaultAndEndsTheSessionAtTheService)
{
    // The signed-out card shows the account notice: the signed-in account's line must go.
    AccountTesting{model->account()}.notice() = AccountNotice{AccountNoticeKind::signedIn};
    (void)begin(h, [&] { return model->account().signOut(); });
    h.runUntilIdle();
    EXPECT_FALSE(model->client());
    EXPECT_FALSE(model->login().busy());
    EXPECT_EQ(h.keychain->itemCount(), 0u);
    ASSERT_EQ(sent(h, "DELETE", "/v1/session"), 1u);
    // The request carries the old account's bearer although the model's client is already gone;
    // the service needs it to know which session to end.
    EXPECT_EQ(bearerOf(h.transport->waitingRequest()), "Bearer token-1");
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
    // The service's answer, whatever it is, changes nothing.
    h.transport->fail(TransportError::Kind::notConnected);
    h.runUntilIdle();
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
}

// Signing out of a fixture session still tells the service but makes no keychain call, so a
// session saved earlier survives it.
TEST_F(SignedIn, InAFixtureSessionTheVaultIsLeftAlone)
{
    AccountTesting{model->account()}.fixtureSession() = true;
    // Drops the calls recorded so far, so the check below sees sign-out alone.
    h.keychain->clearCalls();
    (void)begin(h, [&] { return model->account().signOut(); });
    h.runUntilIdle();
    EXPECT_TRUE(h.keychain->calls().empty());
    EXPECT_EQ(h.keychain->itemCount(), 1u);
    EXPECT_EQ(sent(h, "DELETE", "/v1/session"), 1u);
    EXPECT_FALSE(model->account().fixtureSession());
}

// Login's busy flag works as the lock between account operations. While it is set, sign-out and
// deletion both send nothing and leave client and vault as they are.
TEST_F(SignedIn, RefusedWhileAnotherAccountOperationRuns)
{
    LoginTesting{model->login()}.busy() = true;
    (void)begin(h, [&] { return model->account().signOut(); });
    (void)beginBool(h, [&] { return model->account().deleteAccount(); });
    h.runUntilIdle();
    EXPECT_TRUE(model->client());
    EXPECT_TRUE(h.transport->requests().empty());
    EXPECT_EQ(h.keychain->itemCount(), 1u);
}

// A sign-out that cannot empty the vault while the service cannot be told either would
// leave a working token behind: the next start must not sign the user in with it.
TEST_F(SignedIn, ASavedSessionThatOutlivesItsSignOutIsNeverRestored)
{
    // A failing delete leaves the item in the vault, so sign-out has to rely on a stored mark
    // instead.
    h.keychain->fail(FakeConsumerKeychain::Operation::deleteItem);
    (void)begin(h, [&] { return model->account().signOut(); });
    h.runUntilIdle();
    h.transport->fail(TransportError::Kind::notConnected); // the service sign-out
    h.runUntilIdle();
    EXPECT_EQ(accountNoticeText(model->account().notice()),
        "已退出登录。本机保存的登录信息没清理干净，但已经失效，不影响使用。");
    EXPECT_EQ(h.keychain->itemCount(), 1u);
    // The mark has to outlast this run of the app, so it is read through reopened preferences.
    EXPECT_EQ(h.reopenedPreferences().boolean("saved-session-revoked"), true);

    // The order matters. The first start still cannot delete, so item and mark both remain; the
    // second deletes the item and can drop the mark. If the mark went while the item stayed, a
    // later start could restore the session.
    for (const bool clearWorks : {false, true}) {
        SCOPED_TRACE(clearWorks);
        if (clearWorks)
            h.keychain->succeed(FakeConsumerKeychain::Operation::deleteItem);
        const auto next = h.make(); // the next start
        (void)begin(h, [&] { return next->account().loadSession(); });
        h.answerPath("/v1/service-info", 200, kServiceInfo);
        h.answerPath("/v1/service-info", 200, kServiceInfo);
        EXPECT_FALSE(next->client());
        // A request for the account would mean that the saved session had been tried.
        EXPECT_EQ(sent(h, "GET", "/v1/me"), 0u);
        EXPECT_EQ(h.keychain->itemCount(), clearWorks ? 0u : 1u);
        // An absent preference counts as false, so this accepts a mark that was removed as well as
        // one set to false.
        EXPECT_EQ(h.reopenedPreferences().boolean("saved-session-revoked").value_or(false), !clearWorks);
    }
}

// MARK: deletion

struct DeletionFailure {
    const char* name;
    bool online;
    // When set, the request fails this way, and status and body are not used.
    std::optional<TransportError::Kind> transport;
    int status;
    std::string body;
    const char* notice;
};

class FailedDeletion : public ::testing::TestWithParam<DeletionFailure> { };

// Whatever goes wrong, a deletion that is not confirmed must leave the client, the stored words
// and the saved session in place, release the busy flag and return false.
TEST_P(FailedDeletion, KeepsTheAccountAndSaysWhy)
{
    const auto& c = GetParam();
    ModelHarness h;
    h.permissions = testing::noPermissions();
    h.reachability->pathUpdated(c.online ? PathStatus::satisfied : PathStatus::unsatisfied);
    const auto model = h.make();
    h.signIn(*model);
    saveSession(h, *model, "acct-1", "token-1");
    // Seeded so that its presence afterwards shows that the cleanup did not run.
    h.store->set("words.acct-1", nlohmann::json::array());
    const auto deletion = beginBool(h, [&] { return model->account().deleteAccount(); });
    h.runUntilIdle();
    // Busy is held while the answer is outstanding, which keeps a second account operation out.
    EXPECT_TRUE(model->login().busy());
    if (c.transport)
        h.transport->fail(*c.transport);
    else
        h.transport->answer(c.status, c.body);
    h.runUntilIdle();
    EXPECT_FALSE(deletion.resultForTesting());
    EXPECT_EQ(accountNoticeText(model->account().notice()), c.notice);
    EXPECT_TRUE(model->client());
    EXPECT_FALSE(model->login().busy());
    EXPECT_TRUE(h.store->contains("words.acct-1"));
    EXPECT_EQ(h.keychain->itemCount(), 1u);
}

// The first two rows fail in transport: with the network path down the user is told to connect,
// and with it up the service is named as the likely cause. A 200 reply is not enough by itself:
// with deleted false it is a failure with the same text as the 409.
INSTANTIATE_TEST_SUITE_P(Account, FailedDeletion,
    ::testing::Values(DeletionFailure{"offline", false, TransportError::Kind::notConnected, 0, "",
                          "没有连接网络。请连上 Wi-Fi 或其他网络后再试。注销没有完成，账号仍可正常使用。"},
        DeletionFailure{"unreachable", true, TransportError::Kind::timedOut, 0, "",
            "墨川服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。注销没有完成，账号仍可正常使用。"},
        DeletionFailure{"refused", true, std::nullopt, 409, errorBody("ACCOUNT_BUSY"),
            "注销没有完成，请稍后再试一次。账号仍可正常使用。"},
        DeletionFailure{"not confirmed", true, std::nullopt, 200, R"({"deleted":false})",
            "注销没有完成，请稍后再试一次。账号仍可正常使用。"}),
    [](const auto& info) {
        // Test names may not contain spaces, so "not confirmed" becomes not_confirmed.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The preference keys that belong to one account and must go when it is deleted. A new key of that
// sort belongs here too, with the array size raised to match.
const std::array<const char*, 6> kAccountKeys{"words.acct-1", "vocabulary-enabled.acct-1", "word-sync.acct-1",
    "word-sync-state.acct-1", "word-sync-pending-delete.acct-1", "onboarding.acct-1"};

// Adds stored traces to the signed-in state: the account's own keys, one key of another account,
// and a book file on disk.
class Deletion : public SignedIn {
protected:
    void SetUp() override
    {
        SignedIn::SetUp();
        // Empty arrays will do, as the tests look at presence and not content.
        for (const auto* key : kAccountKeys)
            h.store->set(key, nlohmann::json::array());
        // The other account's key must survive, which catches a removal that goes by the part
        // before the dot.
        h.store->set("words.acct-2", nlohmann::json::array());
        model->vocabulary().book()->add("bank", "", "", "河岸", "by the bank", "");
        // The path is copied now because the model has no book to ask once the account is cleared.
        book = *model->vocabulary().book()->file();
        ASSERT_TRUE(std::filesystem::exists(book));
    }

    std::filesystem::path book;
};

// The service's confirmation sets off the whole cleanup: book file, keys, client and vault all go,
// and the notice says that the account was deleted.
TEST_F(Deletion, RemovesTheAccountsFilesKeysAndSavedSession)
{
    const auto deletion = beginBool(h, [&] { return model->account().deleteAccount(); });
    h.runUntilIdle();
    ASSERT_EQ(sent(h, "DELETE", "/v1/account"), 1u);
    h.transport->answer(200, R"({"deleted":true})");
    h.runUntilIdle();
    EXPECT_TRUE(deletion.resultForTesting());
    EXPECT_FALSE(std::filesystem::exists(book));
    const auto stored = h.reopenedPreferences();
    for (const auto* key : kAccountKeys)
        EXPECT_FALSE(stored.contains(key)) << key;
    EXPECT_TRUE(stored.contains("words.acct-2"));
    EXPECT_FALSE(model->client());
    EXPECT_EQ(h.keychain->itemCount(), 0u);
    EXPECT_EQ(accountNoticeText(model->account().notice()), "账号已注销。");
    EXPECT_FALSE(model->login().busy());
}

// After a clear the deletion still removes its own account's file and keys and still returns true.
// The notice and the vault may by then concern something else, so it leaves both alone.
TEST_F(Deletion, AfterTheAccountWasClearedMeanwhileOnlyTheFilesAndKeysGo)
{
    const auto deletion = beginBool(h, [&] { return model->account().deleteAccount(); });
    h.runUntilIdle();
    model->account().clear(); // a refresh the service refused, say
    // Set after the clear, as the text that the deletion must not replace with its own success
    // line.
    AccountTesting{model->account()}.notice() = AccountNotice{AccountNoticeKind::refreshFailed};
    h.transport->answer(200, R"({"deleted":true})");
    h.runUntilIdle();
    EXPECT_TRUE(deletion.resultForTesting());
    EXPECT_FALSE(std::filesystem::exists(book));
    for (const auto* key : kAccountKeys)
        EXPECT_FALSE(h.store->contains(key)) << key;
    EXPECT_EQ(accountNoticeText(model->account().notice()), "账号信息没能刷新，请稍后再试。");
    EXPECT_EQ(h.keychain->itemCount(), 1u); // the vault is the clearing path's business
}

// A word-list run that was under way when the account went must not write the keys back.
TEST_F(Deletion, AWordSyncUnderWayNeverRecreatesTheKeys)
{
    // Held here because the clear takes the syncer away from the model while the run still needs
    // it.
    const auto syncer = model->wordSyncer();
    // Starts as true, so the false expected at the end has to come from the run itself.
    bool synced = true;
    // The captures are by reference, so the lambda and these two locals must stay alive until the
    // run has ended.
    auto run = [&]() -> Awaitable<void> { synced = co_await syncer->sync(); };
    (void)Task<void>::spawnCallable(h.ui.executor(), run);
    h.runUntilIdle();
    // The run must be waiting for its merge before the deletion begins, or there would be nothing
    // to stop.
    ASSERT_EQ(sent(h, "PUT", "/v1/words"), 1u);
    const auto deletion = beginBool(h, [&] { return model->account().deleteAccount(); });
    h.runUntilIdle();
    model->account().clear(); // the generation moves: deletion alone must stop that run
    h.answerPath("/v1/account", 200, R"({"deleted":true})");
    // Should the run still wait for its merge, its answer comes now.
    for (std::size_t index = 0; index < h.transport->waiting(); ++index) {
        if (h.transport->waitingRequest(index).url.path() == "/v1/words") {
            // A new revision with a word in it is what would bring the keys back if the run still
            // accepted its merge.
            h.transport->answerAt(
                index, 200, R"({"revision":2,"words":[{"id":"w","text":"墨川","kind":"其他","updatedAt":1}]})");
            // Answering takes the request off the waiting list that the loop is indexing, so the
            // loop ends here.
            break;
        }
    }
    h.runUntilIdle();
    EXPECT_TRUE(deletion.resultForTesting());
    EXPECT_FALSE(synced);
    EXPECT_FALSE(h.store->contains("words.acct-1"));
    EXPECT_FALSE(h.store->contains("word-sync-state.acct-1"));
}

} // namespace
} // namespace velmora

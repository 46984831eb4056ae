/*
 * Tests how the account model refreshes from the service, uses reset cards, revokes devices and
 * sends feedback. Requests wait in the harness's transport, so a test can answer them in a chosen
 * order or change the account in between. A refresh asks for the account first and goes on to the
 * devices once that has answered; failing cards or service info leave the other parts standing.
 * Late answers, from an older refresh or for a previous account, must not alter what is now shown.
 */
#include <gtest/gtest.h>

#include "app/model/AppModel.h"
#include "support/AccountTesting.h"
#include "support/Digest.h"
#include "support/LoginTesting.h"
#include "unit/model/AccountTesting.h"

namespace velmora {
namespace {

using testing::begin;
using testing::beginBool;
using testing::errorBody;
using testing::ModelHarness;
using testing::saveSession;
using testing::sent;

// Two devices, the first marked as the current one. Publishing this list gives a count of two,
// against one in the harness's default replies.
const auto kOtherDevice = nlohmann::json{{"items",
    nlohmann::json::array({{{"id", "device-this"}, {"name", "这台"}, {"expiresAt", 1}, {"current", true}},
        {{"id", "device-other"}, {"name", "办公室"}, {"expiresAt", 1}}})}};
const auto kOneCard = nlohmann::json{{"items",
    nlohmann::json::array({{{"id", "card-1"}, {"source", "trial"}, {"issuedAt", 1}, {"expiresAt", 2},
        {"state", "unused"}, {"reason", "welcome"}, {"history", nlohmann::json::array()}}})}};

class Refresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        h.signIn(*model);
        saveSession(h, *model, "acct-1", "token-1");
    }

    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

// The clear takes the client away, and without one a refresh sends nothing.
TEST_F(Refresh, WhileSignedOutNothingIsAsked)
{
    model->account().clear();
    (void)begin(h, [&] { return model->account().refresh(); });
    h.runUntilIdle();
    EXPECT_TRUE(h.transport->requests().empty());
}

TEST_F(Refresh, PublishesTheAccountDevicesCardsAndServices)
{
    // A successful refresh also wipes the old notice, so there has to be one to wipe.
    AccountTesting{model->account()}.notice() = accountLine("旧的");
    (void)begin(h, [&] { return model->account().refresh(); });
    auto replies = ModelHarness::RefreshReplies{.devices = kOtherDevice, .cards = kOneCard};
    // Dictionary is switched off while translation stays on, so mixing up the two flags would
    // show.
    replies.serviceInfo["capabilities"]["dictionary"] = false;
    h.answerRefresh(replies);
    ASSERT_TRUE(model->account().snapshot().get());
    EXPECT_EQ(model->account().devices()->size(), 2u);
    EXPECT_EQ(model->account().cardItems()->size(), 1u);
    EXPECT_TRUE(model->dictionarySearch().translateAvailable());
    EXPECT_FALSE(model->dictionarySearch().dictionaryAvailable());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
    EXPECT_EQ(model->account().lastRefresh(), h.clock.nowMilliseconds());
    // The word list follows, in a task of its own.
    EXPECT_EQ(sent(h, "PUT", "/v1/words"), 1u);
}

TEST_F(Refresh, FailingCardsOrServiceInfoChangeOnlyThemselves)
{
    // Cards and availability get known values first, because a part that fails must keep its last
    // value rather than fall back to empty.
    AccountTesting{model->account()}.cardItems() = decodeCardList(kOneCard);
    model->dictionarySearch().setAvailability(true, false);
    (void)begin(h, [&] { return model->account().refresh(); });
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson().dump());
    h.answerPath("/v1/devices", 200, kOtherDevice.dump());
    h.answerPath("/v1/reset-cards", 500, errorBody("SERVICE_UNAVAILABLE"));
    // A 200 whose body cannot be parsed counts as a failure too: availability stays as it was and
    // no notice appears.
    h.answerPath("/v1/service-info", 200, "not json");
    EXPECT_EQ(model->account().devices()->size(), 2u);
    EXPECT_EQ(model->account().cardItems()->size(), 1u);
    EXPECT_TRUE(model->dictionarySearch().translateAvailable());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
}

// Two refreshes overlap and the older one ends last, once with a success and once with a failure.
// Neither may replace the newer devices or put up an error line.
TEST_F(Refresh, AnOlderRefreshFinishingLastChangesNothing)
{
    for (const bool olderFails : {false, true}) {
        SCOPED_TRACE(olderFails);
        AccountTesting{model->account()}.notice() = AccountNotice{};
        (void)begin(h, [&] { return model->account().refresh(); }); // older
        h.runUntilIdle();
        (void)begin(h, [&] { return model->account().refresh(); }); // newer
        h.runUntilIdle();
        // Index 0 is the older request and index 1 the newer, in the order they were sent.
        ASSERT_EQ(h.transport->waiting(), 2u);
        // The newer one's snapshot and devices come first.
        h.transport->answerAt(1, 200, ModelHarness::snapshotJson().dump());
        h.runUntilIdle();
        h.answerPath("/v1/devices", 200, kOtherDevice.dump());
        EXPECT_EQ(model->account().devices()->size(), 2u);
        if (olderFails)
            h.transport->failAt(0, TransportError::Kind::notConnected);
        else
            h.transport->answerAt(0, 200, ModelHarness::snapshotJson().dump());
        h.runUntilIdle();
        // The older run goes on to its devices request. The default reply lists one device, so a
        // count of two afterwards shows that it was not taken over.
        if (!olderFails)
            h.answerPath("/v1/devices", 200, ModelHarness::RefreshReplies{}.devices.dump());
        EXPECT_EQ(model->account().devices()->size(), 2u);
        EXPECT_EQ(accountNoticeText(model->account().notice()), "");
        // Fails whatever is left, so that the next round starts with an empty queue and its
        // indexes again mean older and newer.
        while (h.transport->waiting() > 0) {
            h.transport->fail(TransportError::Kind::notConnected);
            h.runUntilIdle();
        }
    }
}

// The refusal answers a request sent for the previous account. Acting on it would sign out the new
// account and empty the vault.
TEST_F(Refresh, ARefreshOverlappingAnAccountChangeChangesNothing)
{
    (void)begin(h, [&] { return model->account().refresh(); });
    h.runUntilIdle();
    model->account().clear();
    h.signIn(*model, "acct-2");
    h.answerPath("/v1/me", 500, errorBody("UNAUTHORIZED"));
    EXPECT_EQ(model->account().snapshot()->value().account.id, "acct-2");
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
    EXPECT_EQ(h.keychain->itemCount(), 1u);
}

// The status is 401 in each case, so the error code decides: UNAUTHORIZED and ACCOUNT_UNAVAILABLE
// end the session, RATE_LIMITED does not. A fixture session ends as well, but the vault keeps its
// item.
TEST_F(Refresh, ARefusedTokenEndsTheSession)
{
    struct Case {
        const char* name;
        std::string code;
        bool fixture;
        bool signedOut;
        bool vaultEmptied;
    };
    const Case cases[] = {
        {"unauthorized", "UNAUTHORIZED", false, true, true},
        {"account unavailable", "ACCOUNT_UNAVAILABLE", false, true, true},
        {"unauthorized in a fixture session", "UNAUTHORIZED", true, true, false},
        {"another code", "RATE_LIMITED", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, because a session ended in one would leave nobody signed
        // in for the next.
        ModelHarness local;
        const auto account = local.make();
        local.signIn(*account);
        saveSession(local, *account, "acct-1", "token-1");
        AccountTesting{account->account()}.fixtureSession() = c.fixture;
        (void)begin(local, [&] { return account->account().refresh(); });
        local.answerPath("/v1/me", 401, errorBody(c.code));
        EXPECT_EQ(!account->client(), c.signedOut);
        EXPECT_EQ(local.keychain->itemCount(), c.vaultEmptied ? 0u : 1u);
        // The notice is expected in all four cases, so it has to outlast the sign-out that comes
        // with three of them.
        EXPECT_EQ(accountNoticeText(account->account().notice()), "账号信息没能刷新，请稍后再试。");
    }
}

// MARK: reset cards

struct CardCase {
    const char* name;
    std::optional<TransportError::Kind> transport;
    int status;
    std::string body;
    const char* notice;
    bool isError;
    // Whether the outcome sets off an account refresh, during which the card stays busy.
    bool refreshes;
};

// Refresh already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ResetCard : public Refresh, public ::testing::WithParamInterface<CardCase> { };

TEST_P(ResetCard, Outcome)
{
    const auto& c = GetParam();
    (void)begin(h, [&] { return model->account().useResetCard(); });
    h.runUntilIdle();
    EXPECT_TRUE(model->account().cardBusy());
    ASSERT_EQ(h.transport->waitingRequest().url.path(), "/v1/reset-cards/use");
    const auto body = nlohmann::json::parse(*h.transport->waitingRequest().body);
    // The id is generated, so its form is checked and not its value.
    EXPECT_TRUE(isUuid(body.at("requestId").get<std::string>()));
    if (c.transport)
        h.transport->fail(*c.transport);
    else
        h.transport->answer(c.status, c.body);
    h.runUntilIdle();
    if (c.refreshes) {
        // The card is settled only once the account shows its effect.
        EXPECT_TRUE(model->account().cardBusy());
        h.answerRefresh();
    }
    EXPECT_EQ(sent(h, "GET", "/v1/me"), c.refreshes ? 1u : 0u);
    EXPECT_EQ(cardNoticeText(model->account().cardNotice()), c.notice);
    EXPECT_EQ(model->account().cardNotice()->isError, c.isError);
    EXPECT_FALSE(model->account().cardBusy());
}

// Success and NO_RESET_CARD both refresh, as the quota or the cards on show are then out of date.
// The other three outcomes end the busy state at once, and the trial period gets a text of its own
// instead of the general failure line.
INSTANTIATE_TEST_SUITE_P(Account, ResetCard,
    ::testing::Values(CardCase{"used", std::nullopt, 200, R"({"cardId":"card-1","quota":{}})",
                          "已使用一张重置卡，额度补满了。", false, true},
        CardCase{"trial", std::nullopt, 409, errorBody("CARD_TRIAL_PERIOD"), "试用期内不限额，试用结束后再使用重置卡。",
            true, false},
        CardCase{"none left", std::nullopt, 409, errorBody("NO_RESET_CARD"), "现在没有可用的重置卡。", true, true},
        CardCase{"another code", std::nullopt, 500, errorBody("SERVICE_UNAVAILABLE"), "重置卡没能使用，请稍后再试。",
            true, false},
        CardCase{
            "offline", TransportError::Kind::notConnected, 0, "", "重置卡没能使用，请检查连接后再试。", true, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// NO_RESET_CARD normally brings an error line and a refresh. After an account change both are
// dropped, since they concern the earlier account.
TEST_F(Refresh, AResetCardAnswerAfterAnAccountChangeOnlyEndsTheBusyState)
{
    (void)begin(h, [&] { return model->account().useResetCard(); });
    h.runUntilIdle();
    model->account().clear();
    h.signIn(*model, "acct-2");
    // The clear has already reset this flag; it is raised again so that the late answer has a busy
    // state to end.
    AccountTesting{model->account()}.cardBusy() = true;
    h.transport->answer(409, errorBody("NO_RESET_CARD"));
    h.runUntilIdle();
    EXPECT_FALSE(model->account().cardBusy());
    EXPECT_EQ(cardNoticeText(model->account().cardNotice()), "");
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 0u);
}

// MARK: devices

TEST_F(Refresh, RevokingADevice)
{
    AccountTesting{model->account()}.devices() = decodeDeviceList(kOtherDevice);
    // This is a copy, so it still holds the original rows for comparison and for the second
    // attempt, whatever happens to the model's list.
    const auto listed = model->account().devices().get();

    (void)begin(h, [&] { return model->account().revoke(ConsumerDevice{.id = "device-gone"}); });
    h.runUntilIdle();
    // A device that is not in the current list is ignored without a request.
    EXPECT_TRUE(h.transport->requests().empty());

    (void)begin(h, [&] { return model->account().revoke(listed[1]); });
    h.runUntilIdle();
    EXPECT_TRUE(model->account().deviceBusy());
    EXPECT_EQ(h.transport->waitingRequest().url.path(), "/v1/devices/device-other");
    h.transport->fail(TransportError::Kind::notConnected);
    h.runUntilIdle();
    EXPECT_EQ(accountNoticeText(model->account().notice()), "没能让这台设备退出，请再试一次。");
    EXPECT_FALSE(model->account().deviceBusy());
    EXPECT_EQ(model->account().devices().get(), listed);

    (void)begin(h, [&] { return model->account().revoke(listed[1]); });
    h.runUntilIdle();
    h.transport->answer(200, "{}");
    h.answerRefresh();
    // The shorter list comes from the refresh that follows the revoke, whose default replies hold
    // one device.
    EXPECT_EQ(model->account().devices()->size(), 1u);
    EXPECT_FALSE(model->account().deviceBusy());
}

// Revoking the device marked as current is handled as a sign-out: the session is ended through
// /v1/session, the vault is emptied, and no device request is sent.
TEST_F(Refresh, RevokingThisComputerSignsOut)
{
    AccountTesting{model->account()}.devices() = decodeDeviceList(kOtherDevice);
    (void)begin(h, [&] { return model->account().revoke(model->account().devices()->front()); });
    h.runUntilIdle();
    EXPECT_FALSE(model->client());
    EXPECT_FALSE(model->account().deviceBusy());
    EXPECT_EQ(h.keychain->itemCount(), 0u);
    EXPECT_EQ(sent(h, "DELETE", "/v1/session"), 1u);
    EXPECT_EQ(sent(h, "DELETE", "/v1/devices/device-this"), 0u);
}

// MARK: feedback

TEST_F(Refresh, FeedbackGoesOnlyInAKnownCategory)
{
    // Categories match exactly, case included: asr is sent and ASR is not. The paste row runs in
    // demo mode, where nothing goes out and the result is false.
    struct Case {
        const char* category;
        bool demo;
        bool sends;
    };
    const Case cases[] = {
        {"asr", false, true},
        {"other", false, true},
        {"ASR", false, false},
        {"bug", false, false},
        {"paste", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        LoginTesting{model->login()}.demoMode() = c.demo;
        // Requests add up across the rows, so each row is measured against the count just before
        // it.
        const auto before = h.transport->requests().size();
        const auto result = beginBool(h, [&] { return model->account().sendFeedback(c.category, " 识别 错了 "); });
        h.runUntilIdle();
        if (c.sends) {
            ASSERT_EQ(h.transport->requests().size(), before + 1);
            const auto body = nlohmann::json::parse(*h.transport->requests().back().body);
            EXPECT_EQ(body.at("category"), c.category);
            // The description travels unchanged, outer spaces included.
            EXPECT_EQ(body.at("description"), " 识别 错了 ");
            h.transport->answer(200, R"({"received":true,"id":"f"})");
            h.runUntilIdle();
            EXPECT_TRUE(result.resultForTesting());
        } else {
            EXPECT_EQ(h.transport->requests().size(), before);
            EXPECT_FALSE(result.resultForTesting());
        }
    }
    // The last row left demo mode on, which would stop this send before the service could refuse
    // it.
    LoginTesting{model->login()}.demoMode() = false;
    const auto failed = beginBool(h, [&] { return model->account().sendFeedback("lookup", "x"); });
    h.runUntilIdle();
    h.transport->answer(400, errorBody("BAD_REQUEST"));
    h.runUntilIdle();
    EXPECT_FALSE(failed.resultForTesting());
}

// The second row has 49 letters and two Chinese characters, 51 in all, and keeps the first of the
// two. Counting bytes would cut inside it: it takes three in UTF-8, and just one would fit within
// fifty.
TEST(Feedback, TheClientVersionIsCutToFiftyCharacters)
{
    struct Case {
        nlohmann::json info;
        std::string version;
    };
    const Case cases[] = {
        {{{"version", "1.2.3"}}, "1.2.3"},
        {{{"version", std::string(49, 'a') + "版本"}}, std::string(49, 'a') + "版"},
        {{{"version", 3}}, ""},
        {nlohmann::json::object(), ""},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        h.permissions = testing::noPermissions();
        h.installedInfo = c.info;
        const auto model = h.make();
        h.signIn(*model);
        (void)beginBool(h, [&] { return model->account().sendFeedback("other", "x"); });
        h.runUntilIdle();
        // value() falls back to an empty string, so the rows with a numeric or missing version
        // pass whether the field is sent empty or left out.
        EXPECT_EQ(nlohmann::json::parse(*h.transport->waitingRequest().body).value("clientVersion", ""), c.version);
    }
}

} // namespace
} // namespace velmora

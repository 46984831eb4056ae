/*
 * Drives the model's login object through its three calls, checkService(), requestSMS() and
 * verifySMS(), against a fake transport that the test answers by hand. A code request yields a
 * challenge, verifying it yields a token, the token is used to read the account, and only then is
 * a client attached and the account refreshed. State that would take several steps to reach is
 * planted through LoginTesting and AccountTesting. Many tests plant a value that the code should
 * clear or leave alone, so that either outcome is visible. Between steps they check busy(), the
 * waiting request and the notice, since replies can arrive after the phone, the account or the
 * model has changed.
 */
#include <gtest/gtest.h>

#include "app/model/AppModel.h"
#include "runtime/Cancelled.h"
#include "support/AccountTesting.h"
#include "support/LoginTesting.h"
#include "unit/model/AccountTesting.h"

namespace velmora {
namespace {

using testing::bearerOf;
using testing::begin;
using testing::errorBody;
using testing::ModelHarness;
using testing::sent;

// Used both in the replies and in the expectations, so a challenge that was kept can be told by
// its id.
const std::string kChallenge = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Builds the body of a service-info reply. The demo capability is left out rather than sent as
// false, so the ordinary cases also show that a missing key reads as off.
nlohmann::json serviceInfo(bool sms = true, bool demo = false)
{
    nlohmann::json info{{"capabilities", {{"smsLogin", sms}, {"registration", true}}}};
    if (demo)
        info["capabilities"]["demoLogin"] = true;
    return info;
}

// The expiry is an absolute time in milliseconds on the harness clock, while the retry delay is
// relative and in seconds: 60 becomes a retry time of now + 60'000.
std::string challengeReply(std::int64_t expiresAt)
{
    return nlohmann::json{{"challengeId", kChallenge}, {"expiresAt", expiresAt}, {"retryAfterSeconds", 60}}.dump();
}

// MARK: the login-service check

TEST(LoginServiceCheck, PublishesWhatTheServiceOffers)
{
    struct Case {
        const char* name;
        nlohmann::json info;
        bool sms;
        bool demo;
        bool translate;
        int trialDays;
        const char* notice;
    };
    // Only trialDays feeds the expected trial length: 10 with a bonus of 5 still gives 10. Replies
    // without a program give 7.
    auto withProgram = serviceInfo();
    withProgram["program"] = {{"trialDays", 10}, {"referralBonusDays", 5}};
    withProgram["capabilities"]["translate"] = true;
    const Case cases[] = {
        {"sms", serviceInfo(), true, false, false, 7, "验证码会发到你的手机。"},
        {"program and translation", withProgram, true, false, true, 10, "验证码会发到你的手机。"},
        {"no sms", serviceInfo(false), false, false, false, 7, "验证码登录暂未开放，请稍后再试。"},
        {"demo", serviceInfo(true, true), true, true, false, 7, "开发模拟：验证码 580917，不发送短信；登录虚构账号。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        const auto model = h.make();
        // Both start as available, so the check has to overwrite them. Translation follows its
        // capability, and the dictionary goes off because no reply here offers one.
        model->dictionarySearch().setAvailability(true, true);
        // An error flag left from an earlier notice must not survive a successful check.
        LoginTesting{model->login()}.notice().modify([](auto& notice) { notice.isError = true; });
        (void)begin(h, [&] { return model->login().checkService(); });
        h.answerPath("/v1/service-info", 200, c.info.dump());
        EXPECT_EQ(model->login().smsAvailable(), c.sms);
        EXPECT_EQ(model->login().demoMode(), c.demo);
        EXPECT_EQ(model->dictionarySearch().translateAvailable(), c.translate);
        EXPECT_FALSE(model->dictionarySearch().dictionaryAvailable());
        EXPECT_EQ(model->login().trialDays(), c.trialDays);
        EXPECT_EQ(loginNoticeText(model->login().notice()), c.notice);
        EXPECT_FALSE(model->login().notice()->isError);
    }
}

TEST(LoginServiceCheck, AFailureSaysSoInTheLoginWords)
{
    struct Case {
        const char* name;
        bool online;
        // When empty, the request is answered with the status and an error body; otherwise the
        // transport fails and the status plays no part.
        std::optional<TransportError::Kind> transport;
        int status;
        const char* notice;
    };
    const Case cases[] = {
        {"offline", false, TransportError::Kind::notConnected, 0, "没有连接网络。请连上 Wi-Fi 或其他网络后再试。"},
        {"unreachable", true, TransportError::Kind::timedOut, 0,
            "登录服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。"},
        {"refused", true, std::nullopt, 403, "连不上登录服务，请稍后再试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        // Reachability is settled before the model is made. It is what separates the notice about
        // the user's own network from the one about the service.
        h.reachability->pathUpdated(c.online ? PathStatus::satisfied : PathStatus::unsatisfied);
        const auto model = h.make();
        // Values a successful check could have left. A failure withdraws only the SMS offer; demo
        // mode and the trial length stay, and 9 is used because it differs from the usual 7.
        LoginTesting{model->login()}.smsAvailable() = true;
        LoginTesting{model->login()}.demoMode() = true;
        LoginTesting{model->login()}.trialDays() = 9;
        (void)begin(h, [&] { return model->login().checkService(); });
        h.runUntilIdle();
        if (c.transport)
            h.transport->fail(*c.transport);
        else
            h.transport->answer(c.status, errorBody("FORBIDDEN"));
        h.runUntilIdle();
        EXPECT_FALSE(model->login().smsAvailable());
        EXPECT_TRUE(model->login().demoMode());
        EXPECT_EQ(model->login().trialDays(), 9);
        EXPECT_EQ(loginNoticeText(model->login().notice()), c.notice);
        EXPECT_TRUE(model->login().notice()->isError);
    }
}

// A fixture session makes checkService() return without any request being sent.
TEST(LoginServiceCheck, AFixtureSessionIsNotAsked)
{
    ModelHarness h;
    const auto model = h.make();
    AccountTesting{model->account()}.fixtureSession() = true;
    (void)begin(h, [&] { return model->login().checkService(); });
    h.runUntilIdle();
    EXPECT_TRUE(h.transport->requests().empty());
}

// MARK: the login error table

TEST(LoginMessage, EveryCodeAndItsSideEffect)
{
    struct Case {
        std::string code; // empty: a transport failure
        const char* text;
        const char* suggest;
        bool blocksAMinute;
        bool smsOff;
    };
    const Case cases[] = {
        {"", "登录请求未完成，请检查连接后重试。", "", false, false},
        {"PHONE_NOT_REGISTERED", "这个手机号还没注册，请先去注册。", "register", false, false},
        {"PHONE_ALREADY_REGISTERED", "这个手机号已经注册过了，请直接登录。", "login", false, false},
        {"INVITE_CODE_INVALID", "邀请码不正确，请检查后重新填写，或留空直接注册。", "", false, false},
        {"OTP_INVALID", "验证码不正确或已失效，请重新获取。", "", false, false},
        {"DEVICE_LIMIT", "一个账号最多登录两台电脑。请在已登录的电脑上打开“我的账号”，退出其中一台，再回来登录。", "",
            false, false},
        {"RATE_LIMITED", "操作太频繁了，请过一会儿再试。", "", true, false},
        {"SMS_NOT_CONFIGURED", "验证码登录暂未开放，请稍后再试。", "", false, true},
        {"SMS_SEND_UNCERTAIN", "不确定验证码有没有发出去，请一分钟后重新获取。", "", true, false},
        {"SOMETHING_NEW", "登录没有成功，请稍后重新获取验证码再试。", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ModelHarness h;
        const auto model = h.make();
        // Starts as available, so that the one code that switches it off makes a visible
        // difference.
        LoginTesting{model->login()}.smsAvailable() = true;
        // Service errors travel as exception_ptr, as they would from a failed request; the network
        // kind stands for a request that got no reply from the service.
        const auto error = c.code.empty()
            ? std::make_exception_ptr(ConsumerServiceError{ConsumerServiceError::Kind::network})
            : std::make_exception_ptr(ConsumerServiceError::server(c.code));
        EXPECT_EQ(loginNoticeText(model->login().failureNotice(error)), c.text);
        EXPECT_EQ(model->login().suggest().get(), c.suggest);
        // The clock does not move between the call and the check, so the retry time is exactly now
        // + 60'000 ms, or 0 where nothing is blocked.
        EXPECT_EQ(model->login().smsRetryAt().get(), c.blocksAMinute ? h.clock.nowMilliseconds() + 60'000 : 0);
        EXPECT_EQ(model->login().smsAvailable().get(), !c.smsOff);
    }
    // An exception that is no service error at all gets the same text as a connection failure.
    ModelHarness h;
    const auto model = h.make();
    EXPECT_EQ(loginNoticeText(model->login().failureNotice(std::make_exception_ptr(std::runtime_error{"x"}))),
        "登录请求未完成，请检查连接后重试。");
}

// MARK: code requests

class CodeRequest : public ::testing::Test {
protected:
    // The SMS offer is planted because requestSMS() would otherwise ask for the service info
    // first, and the waiting request would not be the one these tests look at.
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        LoginTesting{model->login()}.smsAvailable() = true;
        model->login().setPhone("13800138000");
    }

    // Starts a request and runs it up to the point where it waits for a reply; answering is left
    // to the test unless a reply was queued beforehand.
    void request()
    {
        (void)begin(h, [&] { return model->login().requestSMS(); });
        h.runUntilIdle();
    }

    // Declared before the model so that it is destroyed after it; the model is built on the
    // harness's fakes.
    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

// The cases are ten digits, a wrong first digit, full-width digits and a letter in the last place.
// The full-width one shows that only ASCII digits count, whatever the number of characters. Each
// is refused before anything is sent.
TEST_F(CodeRequest, RefusesAPhoneThatIsNotElevenDigitsStartingWithOne)
{
    for (const auto* phone : {"1380013800", "23800138000", "１３８００１３８０００", "1380013800a"}) {
        SCOPED_TRACE(phone);
        model->login().setPhone(phone);
        request();
        EXPECT_EQ(loginNoticeText(model->login().notice()), "请输入 11 位手机号。");
        EXPECT_TRUE(model->login().notice()->isError);
        EXPECT_FALSE(model->login().busy());
        EXPECT_TRUE(h.transport->requests().empty());
    }
}

TEST_F(CodeRequest, SendsTheFormAndKeepsTheChallenge)
{
    LoginTesting{model->login()}.intent() = std::string{"register"};
    LoginTesting{model->login()}.inviteCode() = std::string{"AB12"};
    // The surrounding white space is deliberate; the test on device names shows what is sent in
    // its place.
    h.hostName = "  书房的电脑\n";
    request();
    EXPECT_TRUE(model->login().busy());
    const auto& sentRequest = h.transport->waitingRequest();
    EXPECT_EQ(sentRequest.url.path(), "/v1/auth/sms");
    const auto body = nlohmann::json::parse(*sentRequest.body);
    EXPECT_EQ(body.at("phone"), "13800138000");
    EXPECT_EQ(body.at("deviceId"), model->deviceID());
    EXPECT_EQ(body.at("intent"), "register");
    EXPECT_EQ(body.at("inviteCode"), "AB12");
    // An expiry 300'000 ms ahead is what the notice below words as 5 minutes.
    h.transport->answer(200, challengeReply(h.clock.nowMilliseconds() + 300'000));
    h.runUntilIdle();
    ASSERT_TRUE(model->login().challenge());
    EXPECT_EQ(model->login().challenge()->challengeId, kChallenge);
    // Comes from the reply's 60 seconds, counted from the moment the reply is handled.
    EXPECT_EQ(model->login().smsRetryAt().get(), h.clock.nowMilliseconds() + 60'000);
    EXPECT_EQ(loginNoticeText(model->login().notice()),
        "验证码已发送（5 分钟内有效）。没收到的话，请确认手机号填对了，稍等一分钟再试。");
    EXPECT_FALSE(model->login().busy());
}

// A name is trimmed, replaced by 电脑 if nothing remains, and cut to 40 characters. The last case
// has 41: 39 letters and two Chinese characters, of which the first is kept whole. Counting bytes
// instead would cut inside it, as it takes three bytes in UTF-8.
TEST_F(CodeRequest, TheDeviceNameIsTrimmedAndCut)
{
    struct Case {
        std::string host;
        std::string name;
    };
    const Case cases[] = {
        {"  书房的电脑\n", "书房的电脑"},
        {"", "电脑"},
        {" \t\n", "电脑"},
        {std::string(39, 'a') + "电脑", std::string(39, 'a') + "电"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Login::deviceNameFrom(c.host), c.name) << c.host;
    // Checks that the request really uses the cleaned name, not just that the helper works.
    h.hostName = "  书房的电脑\n";
    request();
    EXPECT_EQ(nlohmann::json::parse(*h.transport->waitingRequest().body).at("deviceName"), "书房的电脑");
}

// The code typed on the form stays out of the request while the intent is login, even though the
// field still holds it.
TEST_F(CodeRequest, AnInviteCodeGoesOnlyWithARegistration)
{
    LoginTesting{model->login()}.inviteCode() = std::string{"AB12"};
    request();
    const auto body = nlohmann::json::parse(*h.transport->waitingRequest().body);
    EXPECT_EQ(body.at("intent"), "login");
    EXPECT_FALSE(body.contains("inviteCode"));
}

// First pass: the request at 0 s is answered, the one at 59 s is dropped, and the last second
// opens the way again. Second pass, in demo mode: the request 59 s after the previous one goes out
// all the same.
TEST_F(CodeRequest, ASecondRequestWaitsForTheRetryTimeOutsideTheDemo)
{
    for (const bool demo : {false, true}) {
        SCOPED_TRACE(demo);
        LoginTesting{model->login()}.demoMode() = demo;
        // Answers the first request of the pass as soon as it is made; the second request in demo
        // mode has no queued reply and is answered by hand below.
        h.transport->queueReply(200, challengeReply(h.clock.nowMilliseconds() + 300'000));
        request();
        // Counted after the first request, because the transport's list runs on across both
        // passes.
        const auto before = h.transport->requests().size();
        h.clock.advance(std::chrono::seconds{59});
        request();
        EXPECT_EQ(h.transport->requests().size(), demo ? before + 1 : before);
        if (demo) {
            h.transport->answer(200, challengeReply(h.clock.nowMilliseconds() + 300'000));
            h.runUntilIdle();
            EXPECT_EQ(loginNoticeText(model->login().notice()), "模拟验证码为 580917，没有发送短信。");
        }
        // Brings the wait to exactly 60 s, so the next pass does not begin inside the block left
        // by this one.
        h.clock.advance(std::chrono::seconds{1});
    }
}

// The error body gives no delay, so the minute comes from the error code itself. The limit is
// exact: nothing is sent at 59 s, and a request goes out at 60 s.
TEST_F(CodeRequest, RateLimitedBlocksAMinute)
{
    request();
    h.transport->answer(429, errorBody("RATE_LIMITED"));
    h.runUntilIdle();
    EXPECT_EQ(loginNoticeText(model->login().notice()), "操作太频繁了，请过一会儿再试。");
    EXPECT_TRUE(model->login().notice()->isError);
    EXPECT_FALSE(model->login().busy());
    h.clock.advance(std::chrono::seconds{59});
    request();
    EXPECT_EQ(h.transport->requests().size(), 1u);
    h.clock.advance(std::chrono::seconds{1});
    request();
    EXPECT_EQ(h.transport->requests().size(), 2u);
}

// Losing the SMS offer is not final. The next requestSMS() asks for the service info first and,
// once SMS is offered again, goes on to send the code request within the same call, so the user
// need not press twice.
TEST_F(CodeRequest, SmsNotConfiguredChecksTheServiceAgainNextTime)
{
    request();
    h.transport->answer(503, errorBody("SMS_NOT_CONFIGURED"));
    h.runUntilIdle();
    EXPECT_FALSE(model->login().smsAvailable());
    request();
    EXPECT_EQ(h.transport->waitingRequest().url.path(), "/v1/service-info");
    h.transport->answer(200, serviceInfo().dump());
    h.runUntilIdle();
    EXPECT_EQ(h.transport->waitingRequest().url.path(), "/v1/auth/sms");
}

// A reply belongs to the phone it was requested for. Once the phone has been edited, the
// challenge, the retry time and the success notice are all discarded; only busy is released, since
// the form would otherwise stay locked.
TEST_F(CodeRequest, AReplyAfterThePhoneWasEditedOnlyEndsTheBusyState)
{
    request();
    model->login().setPhone("13900139000");
    // Planted while the request is in flight, to show that the late reply does not overwrite a
    // newer notice.
    LoginTesting{model->login()}.notice() = LoginNotice{.kind = LoginNoticeKind::codeRejected, .isError = true};
    h.transport->answer(200, challengeReply(h.clock.nowMilliseconds() + 300'000));
    h.runUntilIdle();
    EXPECT_FALSE(model->login().busy());
    EXPECT_FALSE(model->login().challenge());
    EXPECT_EQ(model->login().smsRetryAt().get(), 0);
    EXPECT_EQ(model->login().notice()->kind, LoginNoticeKind::codeRejected);
}

TEST_F(CodeRequest, NothingWhileSignedInOrBusy)
{
    LoginTesting{model->login()}.busy() = true;
    request();
    // Released again so that the second attempt is refused for being signed in and not for being
    // busy.
    LoginTesting{model->login()}.busy() = false;
    h.signIn(*model);
    // Entered again after signing in, so a phone lost on the way cannot be the reason that nothing
    // is sent.
    model->login().setPhone("13800138000");
    request();
    EXPECT_TRUE(h.transport->requests().empty());
}

// MARK: verification

TEST(CanVerify, NeedsAChallengeAndSixAsciiDigits)
{
    ModelHarness h;
    const auto model = h.make();
    // Set directly, so the code is the only thing that varies until the challenge itself is
    // removed at the end.
    LoginTesting{model->login()}.challenge() = ConsumerSMSChallenge{.challengeId = kChallenge, .expiresAt = 1};
    const std::pair<const char*, bool> cases[] = {
        {"123456", true},
        {"12345", false},
        {"1234567", false},
        {"１２３４５６", false},
        {"12345a", false},
        {"", false},
    };
    // Exactly six ASCII digits pass. Six full-width digits are refused, as they are in the phone
    // field.
    for (const auto& [code, verifiable] : cases) {
        LoginTesting{model->login()}.code() = std::string{code};
        EXPECT_EQ(model->login().canVerifySMS(), verifiable) << code;
    }
    // A valid code is put back first, so the missing challenge alone makes the answer false.
    LoginTesting{model->login()}.code() = std::string{"123456"};
    LoginTesting{model->login()}.challenge() = std::nullopt;
    EXPECT_FALSE(model->login().canVerifySMS());
}

class Verification : public ::testing::Test {
protected:
    // Plants the state after a code was sent and typed in. No SMS request is made, so the
    // verification is the first request the transport sees.
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        model->login().setPhone("13800138000");
        LoginTesting{model->login()}.challenge() = ConsumerSMSChallenge{
            .challengeId = kChallenge, .expiresAt = h.clock.nowMilliseconds() + 300'000, .retryAfterSeconds = 60};
        LoginTesting{model->login()}.code() = std::string{"123456"};
    }

    // Runs up to the first wait, normally the verification request; the token reply and the
    // account reply are given by each test.
    void verify()
    {
        (void)begin(h, [&] { return model->login().verifySMS(); });
        h.runUntilIdle();
    }

    // A null invite leaves the key out altogether, as in a plain login. The session expires
    // 86'400'000 ms from now, which is 24 hours.
    std::string sessionReply(const nlohmann::json& invite = nullptr) const
    {
        nlohmann::json reply{{"token", "new-token_1"}, {"expiresAt", h.clock.nowMilliseconds() + 86'400'000}};
        if (!invite.is_null())
            reply["invite"] = invite;
        return reply.dump();
    }

    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

// Order of the steps: the code is exchanged for a token, the account is read with it, the client
// is attached and the session saved, and then the refresh runs. Busy has ended once the refresh is
// answered.
TEST_F(Verification, SignsInSavesTheSessionAndRefreshes)
{
    verify();
    EXPECT_TRUE(model->login().busy());
    const auto body = nlohmann::json::parse(*h.transport->waitingRequest().body);
    EXPECT_EQ(body.at("challengeId"), kChallenge);
    EXPECT_EQ(body.at("code"), "123456");
    // The intent is still login here, so the invite fields stay out; the registration test shows
    // them being sent.
    EXPECT_FALSE(body.contains("inviteCode"));
    h.transport->answer(200, sessionReply());
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("acct-9").dump());
    // Already attached before the refresh is answered: signing in does not depend on the refresh
    // succeeding.
    EXPECT_TRUE(model->client());
    EXPECT_EQ(h.keychain->itemCount(), 1u);
    EXPECT_FALSE(model->login().challenge()); // the attach's clear
    h.answerRefresh({.account = "acct-9"});
    EXPECT_EQ(accountNoticeText(model->account().notice()), "已登录。");
    EXPECT_FALSE(model->login().busy());
    EXPECT_FALSE(model->account().fixtureSession());
    EXPECT_FALSE(model->login().inviteOutcome().get());
}

// The challenge expires 300 s after setup and the clock stands exactly there, so reaching the
// expiry time already counts as expired. The code is cleared along with the challenge.
TEST_F(Verification, AnExpiredChallengeIsDroppedWithoutAsking)
{
    h.clock.advance(std::chrono::seconds{300});
    verify();
    EXPECT_TRUE(h.transport->requests().empty());
    EXPECT_FALSE(model->login().challenge());
    EXPECT_EQ(model->login().code().get(), "");
    EXPECT_EQ(loginNoticeText(model->login().notice()), "验证码已过期，请重新获取。");
    EXPECT_FALSE(model->login().busy());
}

// In contrast to an expired challenge, a refused code leaves both in place, so the user can
// correct a digit without asking for a new code.
TEST_F(Verification, AWrongCodeKeepsTheChallengeAndTheCode)
{
    verify();
    h.transport->answer(400, errorBody("OTP_INVALID"));
    h.runUntilIdle();
    EXPECT_TRUE(model->login().challenge());
    EXPECT_EQ(model->login().code().get(), "123456");
    EXPECT_EQ(loginNoticeText(model->login().notice()), "验证码不正确或已失效，请重新获取。");
    EXPECT_TRUE(model->login().notice()->isError);
    EXPECT_FALSE(model->login().busy());
    EXPECT_FALSE(model->client());
}

// By the time the account read fails, the service has already issued a token. The login gives that
// session back before it reports the failure, and busy lasts until the hand-back is answered. The
// challenge and the code are cleared as well.
TEST_F(Verification, AnIssuedTokenThatCannotBeUsedGoesBack)
{
    verify();
    h.transport->answer(200, sessionReply());
    h.answerPath("/v1/me", 403, errorBody("ACCOUNT_UNAVAILABLE"));
    EXPECT_EQ(h.transport->waitingRequest().url.path(), "/v1/session");
    EXPECT_TRUE(model->login().busy());
    h.transport->answer(204);
    h.runUntilIdle();
    EXPECT_FALSE(model->login().challenge());
    EXPECT_EQ(model->login().code().get(), "");
    // ACCOUNT_UNAVAILABLE gets the same general text as a code the table does not know.
    EXPECT_EQ(loginNoticeText(model->login().notice()), "登录没有成功，请稍后重新获取验证码再试。");
    EXPECT_FALSE(model->client());
    EXPECT_EQ(h.keychain->itemCount(), 0u);
    EXPECT_FALSE(model->login().busy());
}

// The account is cleared while the account read is under way. The read then succeeds, but the
// result belongs to a sign-in that has been overtaken, so no client is attached and the token is
// returned with a DELETE.
TEST_F(Verification, AnAccountChangeMeanwhileGivesTheTokenBackSilently)
{
    verify();
    h.transport->answer(200, sessionReply());
    h.runUntilIdle();
    model->account().clear();
    // Stands for a notice set after the change; the abandoned sign-in must not replace it.
    LoginTesting{model->login()}.notice() = LoginNotice{.kind = LoginNoticeKind::codeRejected, .isError = true};
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("acct-9").dump());
    EXPECT_EQ(sent(h, "DELETE", "/v1/session"), 1u);
    h.answerPath("/v1/session", 204, "");
    EXPECT_FALSE(model->client());
    EXPECT_EQ(model->login().notice()->kind, LoginNoticeKind::codeRejected);
    EXPECT_FALSE(model->login().busy());
}

// An issued token has to be given back even if no model is left to use it. The hand-back therefore
// cannot rely on the model, only on what the running sign-in keeps for itself.
TEST(VerificationLifetime, AModelGoneOnceTheCodeIsVerifiedSignsNothingInAndGivesTheTokenBack)
{
    struct Case {
        const char* name;
        bool accountAsked; // the model goes while the new session's account is read
    };
    const Case cases[] = {{"before the account is read", false}, {"while the account is read", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        auto model = h.make();
        model->login().setPhone("13800138000");
        LoginTesting{model->login()}.challenge() = ConsumerSMSChallenge{
            .challengeId = kChallenge, .expiresAt = h.clock.nowMilliseconds() + 300'000, .retryAfterSeconds = 60};
        LoginTesting{model->login()}.code() = std::string{"123456"};
        (void)begin(h, [&model] { return model->login().verifySMS(); });
        h.runUntilIdle();
        const auto session
            = nlohmann::json{{"token", "new-token_1"}, {"expiresAt", h.clock.nowMilliseconds() + 86'400'000}};
        // Without a run in between, the sign-in has not yet acted on this reply when the model is
        // destroyed. That makes the first case; the second runs on until the account read is
        // waiting.
        h.transport->answer(200, session.dump());
        if (c.accountAsked) {
            h.runUntilIdle();
            ASSERT_EQ(h.transport->waitingRequest().url.path(), "/v1/me");
        }
        const std::weak_ptr<AppModel> gone = model;
        model.reset();
        // Shows that the sign-in in progress does not keep the model alive; if it did, the rest of
        // the test would prove nothing.
        ASSERT_TRUE(gone.expired());
        if (c.accountAsked)
            h.transport->answer(200, ModelHarness::snapshotJson("acct-9").dump());
        h.runUntilIdle();
        const auto& handBack = h.transport->waitingRequest();
        EXPECT_EQ(handBack.url.path(), "/v1/session");
        // No client was ever attached, so the request must carry the new token itself.
        EXPECT_EQ(bearerOf(handBack), "Bearer new-token_1");
        h.transport->answer(204);
        h.runUntilIdle();
        // If the model goes first, the account is not read at all and the token goes straight
        // back.
        EXPECT_EQ(sent(h, "GET", "/v1/me"), c.accountAsked ? 1u : 0u);
        EXPECT_EQ(h.keychain->itemCount(), 0u);
    }
}

// Failing to save the session costs only its persistence: the client is attached as usual, and the
// notice warns that the next start needs a new login.
TEST_F(Verification, ARefusedVaultWriteStillSignsIn)
{
    h.keychain->fail(FakeConsumerKeychain::Operation::write);
    verify();
    h.transport->answer(200, sessionReply());
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("acct-9").dump());
    h.answerRefresh({.account = "acct-9"});
    EXPECT_TRUE(model->client());
    EXPECT_EQ(
        accountNoticeText(model->account().notice()), "已登录。这次没能把登录信息保存在本机，退出墨川后需要重新登录。");
}

// The path /v1/me is answered twice: the first reply completes the sign-in, and the second belongs
// to the refresh, whose 401 ends the new session. The refresh's notice has to remain, not be
// covered by the one for a successful sign-in.
TEST_F(Verification, ARefreshThatEndsTheNewSessionLeavesItsOwnNotice)
{
    verify();
    h.transport->answer(200, sessionReply());
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("acct-9").dump());
    h.answerPath("/v1/me", 401, errorBody("UNAUTHORIZED"));
    EXPECT_FALSE(model->client());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "账号信息没能刷新，请稍后再试。");
    EXPECT_FALSE(model->login().busy());
}

// One model goes through three registrations. An outcome is published for accepted and rejected
// invites but not for the state none, and each published outcome has a new id, so two in a row can
// be told apart.
TEST_F(Verification, ARegistrationPublishesItsInviteOutcome)
{
    struct Case {
        nlohmann::json invite;
        bool published;
    };
    const Case cases[] = {
        {{{"state", "none"}}, false},
        {{{"state", "accepted"}, {"reason", "TRIAL_EXTENDED"}}, true},
        {{{"state", "rejected"}}, true},
    };
    std::string lastID;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.invite.dump());
        // Signs the previous round out; the form and the challenge are then filled in again,
        // because attaching an account clears them.
        model->account().clear();
        model->login().setPhone("13800138000");
        LoginTesting{model->login()}.intent() = std::string{"register"};
        LoginTesting{model->login()}.inviteCode() = std::string{};
        LoginTesting{model->login()}.heardFrom() = std::string{"zhihu"};
        LoginTesting{model->login()}.challenge() = ConsumerSMSChallenge{
            .challengeId = kChallenge, .expiresAt = h.clock.nowMilliseconds() + 300'000, .retryAfterSeconds = 60};
        LoginTesting{model->login()}.code() = std::string{"123456"};
        verify();
        const auto body = nlohmann::json::parse(*h.transport->waitingRequest().body);
        EXPECT_EQ(body.at("inviteCode"), ""); // sent even when empty
        EXPECT_EQ(body.at("heardFrom"), "zhihu");
        h.transport->answer(200, sessionReply(c.invite));
        h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("acct-9").dump());
        h.answerRefresh({.account = "acct-9"});
        EXPECT_EQ(model->login().inviteOutcome()->has_value(), c.published);
        if (c.published) {
            EXPECT_EQ(model->login().inviteOutcome()->value().state, c.invite.at("state"));
            EXPECT_EQ(model->login().inviteOutcome()->value().reason, c.invite.value("reason", ""));
            // The id is compared with that of the previous published outcome; the round with state
            // none does not touch it.
            EXPECT_NE(model->login().inviteOutcome()->value().id, lastID);
            lastID = model->login().inviteOutcome()->value().id;
        }
    }
}

// A demo sign-in runs through the same requests, but the session is marked as a fixture: nothing
// is written to the keychain, word sync is off, and the notice says that the login ends with the
// app.
TEST_F(Verification, ADemoSignInKeepsNothing)
{
    LoginTesting{model->login()}.demoMode() = true;
    verify();
    h.transport->answer(200, sessionReply());
    h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("acct-9").dump());
    h.answerRefresh({.account = "acct-9"});
    EXPECT_TRUE(model->account().fixtureSession());
    EXPECT_EQ(h.keychain->itemCount(), 0u);
    EXPECT_FALSE(model->wordSyncEnabled);
    EXPECT_EQ(accountNoticeText(model->account().notice()), "开发模拟已登录，退出应用后需重新登录。");
}

} // namespace
} // namespace velmora

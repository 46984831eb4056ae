// The stand-in's world: every service route answers what the client's own strict decoders
// take, refuses what the client never sends, and keeps the account's rules (two devices,
// allowances, cards, sessions, the word list). Requests are written by hand, with the
// client's own body encoders, so that the stand-in is tested apart from the client.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/ConsumerServiceClient.h"
#include "client/LookupRequest.h"
#include "client/WordMerge.h"
#include "lookup/WireWord.h"
#include "service/AccountDeletion.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerCard.h"
#include "service/ConsumerDevice.h"
#include "service/ConsumerDiagnostics.h"
#include "service/ConsumerServiceInfo.h"
#include "service/DictionaryItem.h"
#include "service/SMSRequest.h"
#include "service/TranslationRequest.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

using nlohmann::json;

// Drives a StandinProcess with handwritten HTTP requests and checks status, error code and decoded
// body. SetUp gives each test a new process with a frozen clock, so expiry times can be compared
// exactly and limits approached to the last millisecond. Requests to the /v1 routes go through
// call(), while control() uses the /_standin routes to move the clock, set allowances and read
// sent codes. A login runs from challengeFor over codeOf to verify, and the token it yields opens
// the other routes. The last fixture runs the same helpers against a process in demo mode.
constexpr std::string_view kSeededPhone = "13800138000";
// The clock counts in milliseconds. Thirty days are 2,592,000,000 of them, more than a signed
// 32-bit integer holds, so the constants are 64 bits wide.
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kDayMs = 86'400'000;

// Keeps the body as raw text and parses it on demand. A test can therefore check the status first
// and still print a body that is no JSON.
struct Reply {
    int status = 0;
    std::string body;

    [[nodiscard]] json parsed() const { return parseJson(body); }
    // The code as the client reads an error envelope.
    [[nodiscard]] std::string code() const { return serviceCodeFromEnvelope(body); }
    // Names the offending key of a refused body, such as words[0].kind. The lookup uses at(),
    // which throws if the envelope has no such field, so the status has to be checked before this
    // is called.
    [[nodiscard]] std::string badKey() const { return parsed().at("error").at("key").get<std::string>(); }
    [[nodiscard]] std::string problem() const { return parsed().at("error").at("problem").get<std::string>(); }
};

// Lets a failing assertion show status and body together; isRefused and the `<< reply` messages
// depend on it.
std::ostream& operator<<(std::ostream& out, const Reply& reply)
{
    return out << reply.status << " " << reply.body;
}

// Shared ground of the tests: one process per test, reached through helpers that are const because
// the state they change lives in that process. Helpers that return a Reply leave the verdict to
// the test, while those that return a decoded value also expect status 200.
class StandinWorldTest : public ::testing::Test {
protected:
    // Runs after construction, so the virtual options() reaches the override of a derived fixture;
    // called from this class's constructor it would not. The process must exist before the first
    // control call.
    void SetUp() override
    {
        standin = std::make_unique<StandinProcess>(options());
        (void)control("POST", "/_standin/clock", {{"freeze", true}}); // time moves when a test says
    }
    // The hook for a fixture that needs the process started differently. The default is an
    // ordinary world without a state path or demo mode set here.
    [[nodiscard]] virtual StandinProcess::Options options() const { return {}; }

    // One request as the client sends it: Content-Type always, the bearer token when given,
    // a body when given.
    [[nodiscard]] Reply call(std::string_view method, std::string_view path,
        const std::optional<std::string>& token = std::nullopt, const std::optional<json>& body = std::nullopt) const
    {
        std::string request = std::string{method} + " " + std::string{path}
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        // No token means no Authorization header at all, which is how the login routes are asked
        // and how the 401 of a signed-in route is provoked.
        if (token)
            request += "Authorization: Bearer " + *token + "\r\n";
        const auto text = body ? encodeJson(*body) : std::string{};
        // Counts bytes, as HTTP asks, so "我的电脑" adds 12 and not 4. A request without a body
        // carries no length, and the control request that follows starts right after the blank
        // line.
        if (body)
            request += "Content-Length: " + std::to_string(text.size()) + "\r\n";
        // The blank line ends the headers whether or not a body follows.
        request += "\r\n" + text;
        // The service routes refuse "Connection: close"; a control request closes instead.
        const auto reply
            = standin->raw(request + "GET /_standin/clock HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return {reply.status, reply.body};
    }

    // Calls a control route, expects 200 and returns the parsed answer. A null body stands for
    // none, so JSON null itself can't be sent this way. The check is an EXPECT because the ASSERT
    // macros return without a value and can't be used in a function that returns one.
    [[nodiscard]] json control(std::string_view method, std::string_view path, const json& body = nullptr) const
    {
        const auto reply = standin->send(method, path, {}, body.is_null() ? std::string{} : encodeJson(body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return parseJson(reply.body);
    }

    // Steps add up on the frozen clock: 59,999 and then 1 land exactly on one minute. Real time
    // spent between requests doesn't count.
    void advanceClock(std::int64_t ms) const { (void)control("POST", "/_standin/clock", {{"advanceMs", ms}}); }
    // What is left of an account's allowances: {"phone"?, "voice"?, "lookup"?}.
    void setQuota(const json& quota) const { (void)control("POST", "/_standin/quota", quota); }
    [[nodiscard]] std::int64_t now() const { return control("GET", "/_standin/clock").at("nowMs"); }
    // Lists the messages sent so far. Reading doesn't clear them, so a test may look at the list
    // and codeOf can still find its message afterwards.
    [[nodiscard]] json outbox() const { return control("GET", "/_standin/sms").at("messages"); }

    // Returns the bare reply, for tests that expect a refusal; challengeFor builds on it where the
    // request has to succeed.
    [[nodiscard]] Reply requestSms(const SMSRequest& request) const
    {
        return call("POST", "/v1/auth/sms", std::nullopt, encodeSMSRequest(request));
    }

    // Asks for a code for `phone`; the challenge as the client checks it.
    [[nodiscard]] ConsumerSMSChallenge challengeFor(std::string_view phone, std::string_view deviceId,
        std::optional<std::string> intent = "login", std::optional<std::string> inviteCode = std::nullopt) const
    {
        // The two optionals are passed on as they are, and absent differs from empty: a login must
        // leave the invite code out, since the strict body check refuses that key there, while a
        // registration may send it as "".
        const auto reply = requestSms({.phone = std::string{phone},
            .deviceId = std::string{deviceId},
            .deviceName = "我的电脑",
            .intent = std::move(intent),
            .inviteCode = std::move(inviteCode)});
        EXPECT_EQ(reply.status, 200) << reply;
        return decodeSMSRequestReply(reply.parsed());
    }

    // The code the stand-in sent for a challenge.
    [[nodiscard]] std::string codeOf(const ConsumerSMSChallenge& challenge) const
    {
        // Matches on the challenge identifier and not on the last message, so the right code is
        // found when several challenges have been asked for.
        for (const auto& message : outbox()) {
            if (message.at("challengeId").get<std::string>() == challenge.challengeId)
                return message.at("code").get<std::string>();
        }
        // Marks the test as failed but lets it run on with an empty code, because a function with
        // a return value can't use FAIL().
        ADD_FAILURE() << "no SMS for challenge " << challenge.challengeId;
        return {};
    }

    // Trades a challenge and its code for a session. The reply stays undecoded because many tests
    // expect a refusal here.
    [[nodiscard]] Reply verify(const SMSVerification& verification) const
    {
        return call("POST", "/v1/auth/session", std::nullopt, encodeSMSVerification(verification));
    }

    // The whole SMS login of a device; the session as the client checks it.
    [[nodiscard]] ConsumerLoginSession logIn(std::string_view phone, std::string_view deviceId) const
    {
        const auto challenge = challengeFor(phone, deviceId);
        const auto reply = verify(
            {.challengeId = challenge.challengeId, .code = codeOf(challenge), .deviceId = std::string{deviceId}});
        EXPECT_EQ(reply.status, 200) << reply;
        return decodeSMSVerificationReply(reply.parsed());
    }

    // Registers a new account; its token.
    [[nodiscard]] std::string registerPhone(std::string_view phone) const
    {
        // Uses one fixed device identifier and an empty invite code, so the new account starts
        // with its own device and without an inviter. The phone must not be registered yet, or the
        // code request is refused with 409.
        const auto challenge = challengeFor(phone, "device-new-account", "register");
        const auto reply = verify({.challengeId = challenge.challengeId,
            .code = codeOf(challenge),
            .deviceId = "device-new-account",
            .inviteCode = ""});
        EXPECT_EQ(reply.status, 200) << reply;
        return decodeSMSVerificationReply(reply.parsed()).token;
    }

    // The tests' main probe: allowances, card count, trial and referral of the token's account all
    // come from this one reply. It expects a live session, so tests of ended sessions ask the
    // route directly.
    [[nodiscard]] ConsumerAccountSnapshot snapshot(const std::string& token) const
    {
        const auto reply = call("GET", "/v1/me", token);
        EXPECT_EQ(reply.status, 200) << reply;
        return decodeConsumerAccountSnapshot(reply.parsed());
    }

    // Keeps the order of the reply, which the tests rely on when they take the newest card from
    // the front.
    [[nodiscard]] std::vector<ConsumerCard> cards(const std::string& token) const
    {
        const auto reply = call("GET", "/v1/reset-cards", token);
        EXPECT_EQ(reply.status, 200) << reply;
        return decodeCardList(reply.parsed());
    }

    // The list depends on who asks: the entry of the computer that owns the token is marked as
    // current.
    [[nodiscard]] std::vector<ConsumerDevice> devices(const std::string& token) const
    {
        const auto reply = call("GET", "/v1/devices", token);
        EXPECT_EQ(reply.status, 200) << reply;
        return decodeDeviceList(reply.parsed());
    }

    // The request brings its own identifier, and that becomes the task's identifier in the later
    // status, cancel and acknowledge calls. Sending the same request twice therefore addresses the
    // same task.
    [[nodiscard]] Reply createLookup(const std::string& token, const LookupRequest& request) const
    {
        return call("POST", "/v1/lookups", token, encodeLookupRequest(request));
    }

    // Acknowledges a delivery, which is the step that charges the lookup. `delivery` has to be the
    // identifier from the creation's reply; another one is refused.
    [[nodiscard]] Reply confirm(const std::string& token, const std::string& taskId, const std::string& delivery) const
    {
        return call("POST", "/v1/lookups/" + taskId + "/ack", token, encodeLookupConfirmation(delivery));
    }

    // Sends words to be merged into the account's list and gets the whole list back. An empty
    // vector changes nothing, so it serves as a plain read.
    [[nodiscard]] Reply mergeWords(const std::string& token, const std::vector<WireWord>& words) const
    {
        return call("PUT", "/v1/words", token, encodeWordMerge(words));
    }

    // A pointer, because the process can be started only once options() may be called. It goes
    // with the fixture, so no test sees the world of another.
    std::unique_ptr<StandinProcess> standin;
};

// Refused with that status and the code the client reads from the envelope.
::testing::AssertionResult isRefused(const Reply& reply, int status, std::string_view code)
{
    // Both parts are needed, since one status covers several refusals: 409 stands for
    // TASK_CONFLICT, WORD_LIMIT and NO_RESET_CARD among others. The status is compared first, so
    // the body of an unexpected success is not read as an error envelope.
    if (reply.status == status && reply.code() == code)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << status << " " << code << ", got " << reply;
}

// ---- Service information and login ----

TEST_F(StandinWorldTest, ServiceInformationOffersEveryFeature)
{
    const auto reply = call("GET", "/v1/service-info");
    ASSERT_EQ(reply.status, 200) << reply;
    const auto info = decodeConsumerServiceInfo(reply.parsed());
    EXPECT_TRUE(info.capabilities.smsLogin);
    EXPECT_TRUE(info.capabilities.registration);
    EXPECT_EQ(info.capabilities.demoLogin, false);
    EXPECT_EQ(info.capabilities.translate, true);
    EXPECT_EQ(info.capabilities.dictionary, true);
    // An ASSERT, because the next lines dereference the optional part.
    ASSERT_TRUE(info.program);
    EXPECT_EQ(info.program->trialDays, 7);
    EXPECT_EQ(info.program->referralBonusDays, 3);

    // The account refresh reads it signed in; a token the stand-in never issued is refused.
    EXPECT_EQ(call("GET", "/v1/service-info", standin->signIn()).status, 200);
    // The token is optional on this route but not ignored: none and a valid one are both answered,
    // an unknown one is refused.
    EXPECT_TRUE(isRefused(call("GET", "/v1/service-info", "never-issued-token"), 401, "UNAUTHORIZED"));
}

TEST_F(StandinWorldTest, SmsLoginSignsTheSeededAccountIn)
{
    // With the clock frozen this is also the moment of the code request and of the login, so the
    // expiry times below are exact sums and need no tolerance.
    const auto before = now();
    const auto challenge = challengeFor(kSeededPhone, "device-linux-0001");
    EXPECT_EQ(challenge.retryAfterSeconds, 60);
    EXPECT_EQ(challenge.expiresAt, before + 5 * kMinuteMs) << "valid for five minutes";
    const auto sent = outbox();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].at("phone").get<std::string>(), kSeededPhone);

    // Kept as a value so that the same verification can be sent again at the end of the test, when
    // its challenge has been used up.
    const SMSVerification verification{
        .challengeId = challenge.challengeId, .code = codeOf(challenge), .deviceId = "device-linux-0001"};
    const auto reply = verify(verification);
    ASSERT_EQ(reply.status, 200) << reply;
    const auto session = decodeSMSVerificationReply(reply.parsed());
    EXPECT_FALSE(session.invite) << "a login reports no invite";
    EXPECT_EQ(session.expiresAt, before + 30 * kDayMs);

    const auto account = snapshot(session.token);
    EXPECT_EQ(account.account.id, "standin-account-1");
    EXPECT_EQ(account.account.phoneMask, "138****8000");
    EXPECT_EQ(account.account.status, "active");
    EXPECT_EQ(account.quota.phase, "standard");
    // The seeded account is partly used: 18,766 voice units of the 20,000 that a refill restores,
    // and 42 lookups of 50, which means 8 were charged in this cycle.
    EXPECT_EQ(account.quota.voice.availableUnits, 18'766);
    EXPECT_EQ(account.quota.lookup.availableUnits, 42);
    EXPECT_EQ(account.quota.lookup.freeUnits, 50);
    // Absent, not false: outside a trial the reply leaves the field out.
    EXPECT_EQ(account.quota.lookup.unlimited, std::nullopt);
    EXPECT_GT(account.quota.cycle.expiresAt, before);
    // Guards the three optional parts dereferenced below.
    ASSERT_TRUE(account.trial && account.cards && account.referral);
    EXPECT_FALSE(account.trial->active);
    EXPECT_EQ(account.cards->unused, 2);
    EXPECT_EQ(account.referral->code, "MOCHUAN1");

    const auto signedIn = devices(session.token);
    // The seeded world already holds an office computer, so this login takes the second place of
    // two. The new device comes after it in the list.
    ASSERT_EQ(signedIn.size(), 2U);
    EXPECT_EQ(signedIn[0].id, "standin-device-office");
    EXPECT_EQ(signedIn[0].current, false);
    EXPECT_EQ(signedIn[1].id, "device-linux-0001");
    EXPECT_EQ(signedIn[1].name, "我的电脑");
    EXPECT_EQ(signedIn[1].current, true);

    EXPECT_TRUE(isRefused(verify(verification), 400, "OTP_INVALID")) << "a code signs in once";
}

TEST_F(StandinWorldTest, CodeRequestsAreRefusedWithTheCodesTheApplicationKnows)
{
    // Fixes the device and varies only what decides the answer. Without a third argument the
    // invite code stays out of the body.
    const auto ask = [this](std::string phone, std::string intent, std::optional<std::string> inviteCode = {}) {
        return requestSms({.phone = std::move(phone),
            .deviceId = "device-linux-0001",
            .deviceName = "我的电脑",
            .intent = std::move(intent),
            .inviteCode = std::move(inviteCode)});
    };
    EXPECT_TRUE(isRefused(ask("13900000000", "login"), 404, "PHONE_NOT_REGISTERED"));
    // A refused request doesn't start the minute's wait: this one names the seeded phone, and the
    // login for the same phone a few lines down succeeds although the clock hasn't moved.
    EXPECT_TRUE(isRefused(ask(std::string{kSeededPhone}, "register"), 409, "PHONE_ALREADY_REGISTERED"));
    EXPECT_TRUE(isRefused(ask("13900000000", "register", "NOSUCHCODE"), 400, "INVITE_CODE_INVALID"));
    EXPECT_TRUE(outbox().empty()) << "no SMS for a refused request";

    // One code a minute per phone.
    EXPECT_EQ(ask(std::string{kSeededPhone}, "login").status, 200);
    // At 59,999 ms the phone still has to wait, and at 60,000 it may ask again. The refused
    // attempt in between doesn't restart the minute.
    advanceClock(59'999);
    EXPECT_TRUE(isRefused(ask(std::string{kSeededPhone}, "login"), 429, "RATE_LIMITED"));
    advanceClock(1);
    EXPECT_EQ(ask(std::string{kSeededPhone}, "login").status, 200);
    // Without an intent the request is a login.
    advanceClock(kMinuteMs);
    EXPECT_EQ(
        requestSms({.phone = std::string{kSeededPhone}, .deviceId = "device-linux-0001", .deviceName = "x"}).status,
        200);
}

TEST_F(StandinWorldTest, WrongOrStaleCodesAreRefused)
{
    const auto challenge = challengeFor(kSeededPhone, "device-linux-0001");
    const auto code = codeOf(challenge);
    // Picks a well-formed code that is sure to differ from the one sent: "000000", or "111111" if
    // the real code happens to be "000000".
    const auto wrong = std::string{code == "000000" ? "111111" : "000000"};
    const SMSVerification right{.challengeId = challenge.challengeId, .code = code, .deviceId = "device-linux-0001"};

    // Each attempt starts as a copy of the right verification and changes one field, so the
    // refusal can only come from that field.
    auto attempt = right;
    attempt.code = wrong;
    EXPECT_TRUE(isRefused(verify(attempt), 400, "OTP_INVALID"));
    attempt = right;
    attempt.deviceId = "device-linux-0002";
    EXPECT_TRUE(isRefused(verify(attempt), 400, "OTP_INVALID")) << "another computer";
    attempt = right;
    // A real UUID is needed to reach the lookup of the challenge; text that is no UUID would be
    // refused earlier with BAD_REQUEST.
    attempt.challengeId = randomUuid();
    EXPECT_TRUE(isRefused(verify(attempt), 400, "OTP_INVALID")) << "a challenge never issued";
    EXPECT_EQ(verify(right).status, 200) << "wrong attempts leave the challenge usable";

    // Five wrong codes spend a challenge.
    advanceClock(kMinuteMs);
    // The clock moved a minute first, because a second code for the same phone within that time
    // would be answered with 429.
    const auto second = challengeFor(kSeededPhone, "device-linux-0001");
    attempt = {.challengeId = second.challengeId, .code = wrong, .deviceId = "device-linux-0001"};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(isRefused(verify(attempt), 400, "OTP_INVALID"));
    // The right code now gets the same refusal as the wrong ones. The first challenge took one
    // wrong code and stayed usable, so it is the count of five that makes the difference.
    attempt.code = codeOf(second);
    EXPECT_TRUE(isRefused(verify(attempt), 400, "OTP_INVALID"));

    // A code lives five minutes.
    advanceClock(kMinuteMs);
    const auto third = challengeFor(kSeededPhone, "device-linux-0001");
    // Lands exactly on the challenge's expiry time, so the code counts as expired at that moment
    // and not one millisecond later.
    advanceClock(5 * kMinuteMs);
    EXPECT_TRUE(
        isRefused(verify({.challengeId = third.challengeId, .code = codeOf(third), .deviceId = "device-linux-0001"}),
            400, "OTP_INVALID"));
}

TEST_F(StandinWorldTest, RegistrationOpensATrialAndRewardsTheInviter)
{
    // The invite code is given twice, with the code request and again with the verification, as a
    // registration sends it in both.
    const auto challenge = challengeFor("13912345678", "device-new-0001", "register", "MOCHUAN1");
    const auto reply = verify({.challengeId = challenge.challengeId,
        .code = codeOf(challenge),
        .deviceId = "device-new-0001",
        .inviteCode = "MOCHUAN1",
        .heardFrom = "zhihu"});
    ASSERT_EQ(reply.status, 200) << reply;
    const auto session = decodeSMSVerificationReply(reply.parsed());
    // A registration's reply has an invite outcome, while the login above had none. The ASSERT
    // guards the dereference that follows.
    ASSERT_TRUE(session.invite);
    EXPECT_EQ(session.invite->state, "accepted");

    const auto account = snapshot(session.token);
    // Account numbers go on from the seeded account, which is number 1, and the referral code
    // further down ends in the same number.
    EXPECT_EQ(account.account.id, "standin-account-2");
    EXPECT_EQ(account.account.phoneMask, "139****5678");
    EXPECT_EQ(account.quota.phase, "trial");
    EXPECT_EQ(account.quota.voice.unlimited, true);
    // The trial ends 7 + 3 = 10 days after registration, both read from the same reply, so the
    // check doesn't depend on the current time.
    EXPECT_EQ(account.quota.trialEndsAt, account.account.registeredAt + 10 * kDayMs) << "7 days and 3 for the invite";
    ASSERT_TRUE(account.trial);
    EXPECT_TRUE(account.trial->active);
    EXPECT_EQ(account.trial->inviteBonusDays, 3);
    EXPECT_EQ(account.cards->unused, 1) << "a welcome card";
    EXPECT_EQ(account.referral->code, "MOCHUAN2");

    // Signs in to the seeded account, the owner of the invite code used above, to see the other
    // side of the registration. Its unused cards have gone from 2 to 3.
    const auto inviter = standin->signIn();
    const auto seeded = snapshot(inviter);
    EXPECT_EQ(seeded.referral->invited, 4);
    EXPECT_EQ(seeded.referral->rewarded, 3);
    EXPECT_EQ(seeded.cards->unused, 3);
    const auto reward = cards(inviter).front(); // newest first
    EXPECT_EQ(reward.source, "referral");
    EXPECT_EQ(reward.invitee, "139****5678");

    // Without an invite code the outcome says there is nothing to report.
    const auto plain = challengeFor("13912340000", "device-new-0002", "register");
    // The code is sent as an empty string and not left out. The answer still has an outcome, with
    // the state "none", which a login's reply would lack.
    const auto second = verify(
        {.challengeId = plain.challengeId, .code = codeOf(plain), .deviceId = "device-new-0002", .inviteCode = ""});
    ASSERT_EQ(second.status, 200) << second;
    EXPECT_EQ(decodeSMSVerificationReply(second.parsed()).invite, (ConsumerInviteOutcome{.state = "none"}));
}

TEST_F(StandinWorldTest, AccountTakesTwoComputersAndLetsThemGo)
{
    // The office computer and this one fill both places, which is what the refusal of the third
    // computer below depends on.
    const auto first = standin->signIn("device-linux-000A"); // with the office computer: two
    const auto challenge = challengeFor(kSeededPhone, "device-linux-000B");
    const SMSVerification second{
        .challengeId = challenge.challengeId, .code = codeOf(challenge), .deviceId = "device-linux-000B"};
    // The code is right here and only the place is missing. The refusal must not use up the
    // challenge, because the very same verification is sent again once a place is free.
    EXPECT_TRUE(isRefused(verify(second), 403, "DEVICE_LIMIT"));

    EXPECT_TRUE(isRefused(call("DELETE", "/v1/devices/device-unknown-1", first), 404, "DEVICE_NOT_FOUND"));
    // Removes the other computer with this one's token, so a signed-in computer can free a place
    // without access to the one it removes.
    EXPECT_EQ(call("DELETE", "/v1/devices/standin-device-office", first).status, 200);
    ASSERT_EQ(devices(first).size(), 1U);

    const auto reply = verify(second);
    ASSERT_EQ(reply.status, 200) << reply << " (the challenge survived the refusal)";
    const auto secondToken = decodeSMSVerificationReply(reply.parsed()).token;
    EXPECT_EQ(devices(secondToken).size(), 2U);

    // Signing a computer out ends its session.
    EXPECT_EQ(call("DELETE", "/v1/devices/device-linux-000A", secondToken).status, 200);
    EXPECT_TRUE(isRefused(call("GET", "/v1/me", first), 401, "UNAUTHORIZED"));

    // Signing out ends the session and frees the place.
    EXPECT_EQ(call("DELETE", "/v1/session", secondToken).status, 200);
    EXPECT_TRUE(isRefused(call("GET", "/v1/me", secondToken), 401, "UNAUTHORIZED"));
    // Both earlier computers are gone by now, so the new one stands alone in the list. That shows
    // that signing out removes the device as well as its session.
    const auto third = standin->signIn("device-linux-000C");
    ASSERT_EQ(devices(third).size(), 1U);
    EXPECT_EQ(devices(third)[0].id, "device-linux-000C");
}

TEST_F(StandinWorldTest, SessionsLastThirtyDays)
{
    const auto token = standin->signIn();
    // One millisecond short of thirty days the token still works, and at exactly thirty days it
    // doesn't. The request in between doesn't prolong the session.
    advanceClock(30 * kDayMs - 1);
    EXPECT_EQ(call("GET", "/v1/me", token).status, 200);
    advanceClock(1);
    EXPECT_TRUE(isRefused(call("GET", "/v1/me", token), 401, "UNAUTHORIZED"));
}

TEST_F(StandinWorldTest, DeletingTheAccountEndsItsSessionsAndFreesThePhone)
{
    const auto token = standin->signIn();
    // Leaves a task behind, so that the deletion has something of the account's to remove besides
    // its session and phone.
    const auto lookup = LookupRequest{.id = randomUuid(), .word = "ship", .context = "The ship sailed at dawn."};
    ASSERT_EQ(createLookup(token, lookup).status, 200);

    const auto reply = call("DELETE", "/v1/account", token, encodeAccountDeletion());
    ASSERT_EQ(reply.status, 200) << reply;
    // The client's check reports an unacceptable reply by throwing.
    EXPECT_NO_THROW(checkAccountDeletionReply(reply.parsed()));
    EXPECT_TRUE(isRefused(call("GET", "/v1/me", token), 401, "UNAUTHORIZED"));
    EXPECT_TRUE(isRefused(requestSms({.phone = std::string{kSeededPhone},
                              .deviceId = "device-linux-0001",
                              .deviceName = "x",
                              .intent = "login"}),
        404, "PHONE_NOT_REGISTERED"));

    // The same phone registers again and gets a new account with its own trial. The number 2 shows
    // that the identifier of the deleted account isn't handed out again.
    const auto fresh = registerPhone(kSeededPhone);
    const auto account = snapshot(fresh);
    EXPECT_EQ(account.account.id, "standin-account-2");
    EXPECT_TRUE(account.trial->active);
    EXPECT_TRUE(isRefused(call("GET", "/v1/tasks/" + lookup.id, fresh), 404, "TASK_NOT_FOUND")) << "the tasks went too";
}

// ---- Strict bodies ----

TEST_F(StandinWorldTest, EveryBodyIsCheckedKeyByKey)
{
    // Taken before the cases run and used by all signed-in ones. It also has to work after them,
    // which shows that the refused DELETE of the account deleted nothing.
    const auto token = standin->signIn();
    const auto word = json{{"id", "word-0001"}, {"text", "墨川"}, {"kind", "产品名"}, {"updatedAt", 1}};
    // Takes the object by value, so the base stays intact for the next case. The key is replaced
    // if present and added if not, which serves both wrong values and unexpected keys.
    const auto with = [](json object, const std::string& key, json value) {
        object[key] = std::move(value);
        return object;
    };
    // The counterpart for required keys, again on a copy.
    const auto without = [](json object, const std::string& key) {
        object.erase(key);
        return object;
    };
    // These bodies come from the client's encoders and are valid as they stand. A case changes one
    // thing in one of them, so the reported key has to be the changed one.
    const auto sms = encodeSMSRequest({.phone = "13800138000", .deviceId = "device-linux-0001", .deviceName = "x"});
    const auto verification
        = encodeSMSVerification({.challengeId = randomUuid(), .code = "123456", .deviceId = "device-linux-0001"});
    const auto lookup = encodeLookupRequest({.id = randomUuid(), .word = "ship", .context = "The ship sailed."});
    const auto translation = encodeTranslationRequest({.text = "ship", .from = "en", .to = "zh"});
    const auto feedback = encodeFeedbackReport({.category = "lookup", .description = "不对", .clientVersion = "1.0"});

    // Each row gives a request and the key and problem expected in the refusal. The problem is one
    // of four: missing, unexpected, type or value. Keys inside the word list carry their place, as
    // in words[0].note, and a repeated identifier is blamed on the second word, words[1].id. The
    // time 9,223,372,036,854,775,808 is one above the largest signed 64-bit integer, so it counts
    // as a wrong type and not as a wrong value.
    const struct {
        const char* why;
        std::string method;
        std::string path;
        bool signedIn;
        json body;
        const char* key;
        const char* problem;
    } cases[] = {
        {"a key the client never sends", "POST", "/v1/auth/sms", false, with(sms, "channel", "sms"), "channel",
            "unexpected"},
        {"a required key missing", "POST", "/v1/auth/sms", false, without(sms, "phone"), "phone", "missing"},
        {"a number for a string", "POST", "/v1/auth/sms", false, with(sms, "phone", 13800138000), "phone", "type"},
        {"null for an absent optional", "POST", "/v1/auth/sms", false, with(sms, "intent", nullptr), "intent", "type"},
        {"a phone not starting with 1", "POST", "/v1/auth/sms", false, with(sms, "phone", "23800138000"), "phone",
            "value"},
        {"a device identifier of 7 characters", "POST", "/v1/auth/sms", false, with(sms, "deviceId", "device1"),
            "deviceId", "value"},
        {"an unknown intent", "POST", "/v1/auth/sms", false, with(sms, "intent", "signup"), "intent", "value"},
        {"an invite code on a login", "POST", "/v1/auth/sms", false,
            with(with(sms, "intent", "login"), "inviteCode", "MOCHUAN1"), "inviteCode", "unexpected"},
        {"a code of 5 digits", "POST", "/v1/auth/session", false, with(verification, "code", "12345"), "code", "value"},
        {"a challenge that is no UUID", "POST", "/v1/auth/session", false,
            with(verification, "challengeId", "challenge-1"), "challengeId", "value"},
        {"a heard-from answer off the list", "POST", "/v1/auth/session", false,
            with(verification, "heardFrom", "Zhihu"), "heardFrom", "value"},
        {"a request identifier of 7 characters", "POST", "/v1/reset-cards/use", true, json{{"requestId", "request"}},
            "requestId", "value"},
        {"another confirmation word", "DELETE", "/v1/account", true, json{{"confirm", "delete_account"}}, "confirm",
            "value"},
        {"a lookup without its identifier", "POST", "/v1/lookups", true, without(lookup, "id"), "id", "missing"},
        {"a blank word", "POST", "/v1/lookups", true, with(lookup, "word", "  "), "word", "value"},
        {"a context of 2001 characters", "POST", "/v1/lookups", true, with(lookup, "context", std::string(2001, 'a')),
            "context", "value"},
        {"a number for the delivery", "POST", "/v1/lookups/task-0001/ack", true, json{{"deliveryId", 7}}, "deliveryId",
            "type"},
        {"a translation without target", "POST", "/v1/translate", true, without(translation, "to"), "to", "missing"},
        {"a dictionary option the client never sends", "POST", "/v1/dictionary", true,
            json{{"query", "ship"}, {"limit", 3}}, "limit", "unexpected"},
        {"a feedback category off the list", "POST", "/v1/feedback", true, with(feedback, "category", "bug"),
            "category", "value"},
        {"a blank feedback", "POST", "/v1/feedback", true, with(feedback, "description", " \n"), "description",
            "value"},
        {"an onboarding step in another case", "POST", "/v1/diagnostics/onboarding", true,
            json{{"id", randomUuid()}, {"step", "PracticeStarted"}}, "step", "value"},
        {"a report identifier of 7 characters", "POST", "/v1/diagnostics/permission-blocks", true,
            json{{"id", "1234567"}, {"permission", "microphone"}}, "id", "value"},
        {"words that are no array", "PUT", "/v1/words", true, json{{"words", word}}, "words", "type"},
        {"a word that is no object", "PUT", "/v1/words", true, json{{"words", json::array({"墨川"})}}, "words[0]",
            "type"},
        {"a word key the client never sends", "PUT", "/v1/words", true,
            json{{"words", json::array({with(word, "note", "x")})}}, "words[0].note", "unexpected"},
        {"a time with a fraction", "PUT", "/v1/words", true,
            json{{"words", json::array({with(word, "updatedAt", 1.5)})}}, "words[0].updatedAt", "type"},
        {"a time beyond 64 bits", "PUT", "/v1/words", true,
            json{{"words", json::array({with(word, "updatedAt", 9'223'372'036'854'775'808ULL)})}}, "words[0].updatedAt",
            "type"},
        {"a live word without kind", "PUT", "/v1/words", true, json{{"words", json::array({without(word, "kind")})}},
            "words[0].kind", "missing"},
        {"a null text", "PUT", "/v1/words", true, json{{"words", json::array({with(word, "text", nullptr)})}},
            "words[0].text", "type"},
        {"one identifier twice", "PUT", "/v1/words", true, json{{"words", json::array({word, word})}}, "words[1].id",
            "value"},
        {"a word of 41 characters", "PUT", "/v1/words", true,
            json{{"words", json::array({with(word, "text", std::string(41, 'a'))})}}, "words[0].text", "value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The login routes are asked without a token, as a client that isn't signed in would ask
        // them.
        const auto reply = call(c.method, c.path, c.signedIn ? std::optional{token} : std::nullopt, c.body);
        EXPECT_TRUE(isRefused(reply, 400, "BAD_REQUEST"));
        // Reads the details only from a refusal of the expected kind. On another reply the
        // accessors could throw and end the test before the remaining rows ran.
        if (reply.status == 400) {
            EXPECT_EQ(reply.badKey(), c.key);
            EXPECT_EQ(reply.problem(), c.problem);
        }
    }
    // Nothing of it reached the world.
    EXPECT_EQ(snapshot(token).cards->unused, 2);
    // The revision grows with each merge that changes something, so a 1 proves that none of the
    // word bodies above was taken even in part.
    EXPECT_EQ(decodeWordMerge(mergeWords(token, {}).parsed()).revision, 1);
}

// ---- Reset cards ----

TEST_F(StandinWorldTest, ResetCardsRefillTheAllowanceOnce)
{
    const auto token = standin->signIn();
    auto list = cards(token);
    ASSERT_EQ(list.size(), 4U);
    // The comparison is strict, so cards issued at the same moment may stand in either order.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.issuedAt > b.issuedAt;
    })) << "newest first";
    // The iterator points into `list` and is no longer valid once `list` is assigned again further
    // down.
    const auto used = std::find_if(list.begin(), list.end(), [](const auto& card) { return card.state == "used"; });
    ASSERT_NE(used, list.end());
    ASSERT_EQ(used->history.size(), 2U);
    EXPECT_EQ(used->history[1].kind, "used");
    EXPECT_TRUE(used->history[1].before && used->history[1].after);
    // Of the four cards two are unused, one is used and one has expired.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& card) { return card.state == "expired"; }), 1);

    // Lowers both allowances first, so that the refill shows: voice goes from 100 to 20,000 and
    // lookups from 3 to 50. Without a phone in the body the setting applies to the seeded account.
    setQuota({{"voice", 100}, {"lookup", 3}});
    // Kept for the repeat below. The service recognises a use by this identifier, so a client can
    // send it again after a lost reply without spending another card.
    const auto requestId = randomUuid();
    ASSERT_EQ(call("POST", "/v1/reset-cards/use", token, encodeResetCardUse(requestId)).status, 200);
    const auto refilled = snapshot(token);
    EXPECT_EQ(refilled.quota.voice.availableUnits, 20'000);
    EXPECT_EQ(refilled.quota.lookup.availableUnits, 50);
    EXPECT_EQ(refilled.cards->unused, 1);

    // The card that expires first went, and its history says what it changed.
    list = cards(token);
    const auto spent
        = std::find_if(list.begin(), list.end(), [](const auto& card) { return card.id == "standin-card-1"; });
    // Guards the iterator before it is dereferenced.
    ASSERT_NE(spent, list.end());
    EXPECT_EQ(spent->state, "used");
    ASSERT_TRUE(spent->usedAt);
    const auto& event = spent->history.back();
    EXPECT_EQ(event.kind, "used");
    // The history holds the exact amounts set above, so the state before the refill was recorded
    // before the allowance was overwritten.
    EXPECT_EQ(event.before, (ConsumerCard::Units{.voice = 100, .lookup = 3}));
    EXPECT_EQ(event.after, (ConsumerCard::Units{.voice = 20'000, .lookup = 50}));

    // The same request again uses no second card.
    ASSERT_EQ(call("POST", "/v1/reset-cards/use", token, encodeResetCardUse(requestId)).status, 200);
    EXPECT_EQ(snapshot(token).cards->unused, 1);

    // A new identifier counts as a new use and takes the last card. The unused count runs 2, 1, 1
    // for the repeat and 0 here, so the next new identifier finds nothing.
    EXPECT_EQ(call("POST", "/v1/reset-cards/use", token, encodeResetCardUse(randomUuid())).status, 200);
    EXPECT_TRUE(
        isRefused(call("POST", "/v1/reset-cards/use", token, encodeResetCardUse(randomUuid())), 409, "NO_RESET_CARD"));

    // A new account is in its trial, where cards wait.
    EXPECT_TRUE(
        isRefused(call("POST", "/v1/reset-cards/use", registerPhone("13912345678"), encodeResetCardUse(randomUuid())),
            409, "CARD_TRIAL_PERIOD"));
}

// ---- Lookups ----

TEST_F(StandinWorldTest, LookupIsExplainedThenChargedOnce)
{
    const auto token = standin->signIn();
    // The word has more than one sense, and the river in the sentence has to tip the choice. The
    // identifier made here is used for the rest of the test.
    const LookupRequest request{
        .id = randomUuid(), .word = "bank", .context = "We had a picnic on the bank of the river."};
    const auto created = createLookup(token, request);
    ASSERT_EQ(created.status, 200) << created;
    const auto delivery = decodeLookupCreation(created.parsed(), request);
    EXPECT_EQ(delivery.attempt, 1);
    EXPECT_EQ(delivery.result.phonetic, "/bæŋk/");
    EXPECT_EQ(delivery.result.meaning, "在这句话里指“河岸”。") << "the sense the sentence points to";
    // The translation goes word by word and leaves unknown words such as "picnic" in English. For
    // the word looked up it uses the same sense as the explanation.
    EXPECT_EQ(delivery.result.translation, "We had a picnic on the 河岸 of the 河.");
    ASSERT_TRUE(delivery.result.basicMeaning);

    // Not charged until confirmed.
    auto status = call("GET", "/v1/tasks/" + request.id, token);
    ASSERT_EQ(status.status, 200) << status;
    // A task that has been delivered but not confirmed answers 200 and has no receipt yet, which
    // the client's decoder reports as an empty optional.
    EXPECT_EQ(decodeLookupReceiptReply(status.parsed(), request.id), std::nullopt);
    EXPECT_EQ(snapshot(token).quota.lookup.availableUnits, 42);

    // This call does the charging: 42 lookups become 41, and the charged count becomes 50 - 41 =
    // 9.
    const auto confirmed = confirm(token, request.id, delivery.deliveryId);
    ASSERT_EQ(confirmed.status, 200) << confirmed;
    const auto receipt = decodeLookupConfirmation(confirmed.parsed(), request.id);
    auto account = snapshot(token);
    EXPECT_EQ(account.quota.lookup.availableUnits, 41);
    EXPECT_EQ(account.quota.lookup.chargedDuringCycle, 9);

    // Sent again after a lost connection: the same delivery, the same receipt, no charge.
    EXPECT_EQ(decodeLookupCreation(createLookup(token, request).parsed(), request), delivery);
    // The repeats are compared as whole values. A new delivery identifier or a second receipt
    // would fail here even if the charge stayed the same.
    EXPECT_EQ(decodeLookupConfirmation(confirm(token, request.id, delivery.deliveryId).parsed(), request.id), receipt);
    EXPECT_EQ(snapshot(token).quota.lookup.availableUnits, 41);

    status = call("GET", "/v1/tasks/" + request.id, token);
    EXPECT_EQ(decodeLookupReceiptReply(status.parsed(), request.id), receipt) << "the coordinator's fallback";

    // A charged lookup stays charged.
    EXPECT_EQ(call("POST", "/v1/tasks/" + request.id + "/cancel", token).status, 200);
    // The cancellation is answered with 200 all the same, so its status alone doesn't tell whether
    // the lookup was charged. The receipt does.
    status = call("GET", "/v1/tasks/" + request.id, token);
    EXPECT_EQ(decodeLookupReceiptReply(status.parsed(), request.id), receipt);

    // A repeated confirmation is accepted only with its original delivery identifier. A different
    // one is refused even though the lookup is already charged.
    EXPECT_TRUE(isRefused(confirm(token, request.id, randomUuid()), 409, "DELIVERY_MISMATCH"));
    // Same identifier, different word: repeats are matched on the content too, so a client can't
    // get one word's delivery in answer to another.
    auto other = request;
    other.word = "river";
    EXPECT_TRUE(isRefused(createLookup(token, other), 409, "TASK_CONFLICT"));
    // An identifier that is too short is a malformed request, while a well-formed one that nobody
    // used is simply not found.
    EXPECT_TRUE(isRefused(call("GET", "/v1/tasks/short", token), 400, "BAD_REQUEST"));
    EXPECT_TRUE(isRefused(call("GET", "/v1/tasks/" + randomUuid(), token), 404, "TASK_NOT_FOUND"));
}

TEST_F(StandinWorldTest, CancelledLookupIsNeverCharged)
{
    const auto token = standin->signIn();
    const LookupRequest request{.id = randomUuid(), .word = "ship", .context = "The ship sailed at dawn."};
    // The lookup is delivered before it is cancelled, so the test covers a user who has the
    // explanation on the way but never confirms it.
    const auto delivery = decodeLookupCreation(createLookup(token, request).parsed(), request);
    const auto cancelled = call("POST", "/v1/tasks/" + request.id + "/cancel", token);
    ASSERT_EQ(cancelled.status, 200) << cancelled;
    EXPECT_EQ(cancelled.parsed().at("state"), "cancelled");

    EXPECT_TRUE(isRefused(confirm(token, request.id, delivery.deliveryId), 409, "TASK_CANCELLED"));
    // A cancelled identifier stays cancelled. Asking again under it doesn't start a new task, so a
    // client needs a new identifier.
    EXPECT_TRUE(isRefused(createLookup(token, request), 409, "TASK_CANCELLED"));
    EXPECT_EQ(
        decodeLookupReceiptReply(call("GET", "/v1/tasks/" + request.id, token).parsed(), request.id), std::nullopt);
    EXPECT_EQ(snapshot(token).quota.lookup.availableUnits, 42);
}

TEST_F(StandinWorldTest, LookupsRunOutAndComeBackWithTheNextCycle)
{
    const auto token = standin->signIn();
    // One lookup left and two about to be asked for: the shortage then shows up at the
    // confirmation of the second.
    setQuota({{"lookup", 1}});
    const LookupRequest first{.id = randomUuid(), .word = "light", .context = "The bag is light."};
    const LookupRequest second{.id = randomUuid(), .word = "spring", .context = "Flowers bloom in spring."};
    const auto firstDelivery = decodeLookupCreation(createLookup(token, first).parsed(), first);
    EXPECT_EQ(firstDelivery.result.meaning, "在这句话里指“轻的”。");
    // Accepted although the first lookup is still unconfirmed and only one is left, because
    // creating a lookup checks the allowance without reserving any of it.
    const auto secondDelivery = decodeLookupCreation(createLookup(token, second).parsed(), second);
    EXPECT_EQ(confirm(token, first.id, firstDelivery.deliveryId).status, 200);
    EXPECT_TRUE(isRefused(confirm(token, second.id, secondDelivery.deliveryId), 402, "QUOTA_EXHAUSTED"))
        << "the last lookup went meanwhile";
    const LookupRequest third{.id = randomUuid(), .word = "dawn", .context = "We left at dawn."};
    // With nothing left the refusal comes at creation, before a result is delivered.
    EXPECT_TRUE(isRefused(createLookup(token, third), 402, "QUOTA_EXHAUSTED"));
    EXPECT_EQ(snapshot(token).quota.lookup.availableUnits, 0);

    const auto cycleEnd = snapshot(token).quota.cycle.expiresAt;
    // Moves to the exact end of the cycle, where the new one begins. The session must still be
    // valid then, so the seeded cycle has to end less than thirty days after the sign-in.
    advanceClock(cycleEnd - now());
    const auto fresh = snapshot(token);
    // The new cycle is counted from the end of the old one, not from the time of the first request
    // after it.
    EXPECT_EQ(fresh.quota.cycle.expiresAt, cycleEnd + 30 * kDayMs);
    EXPECT_EQ(fresh.quota.lookup.availableUnits, 50);
    EXPECT_EQ(fresh.quota.lookup.chargedDuringCycle, 0);
    // The request that was refused above now succeeds under the same identifier, so a refusal for
    // lack of allowance leaves no task behind that would block it.
    EXPECT_EQ(createLookup(token, third).status, 200);
}

TEST_F(StandinWorldTest, TrialLookupsAreCountedButNeverRunOut)
{
    const auto token = registerPhone("13912345678");
    // Names the phone because the setting would otherwise go to the seeded account. With zero
    // lookups left, a standard account would be refused at creation.
    setQuota({{"phone", "13912345678"}, {"lookup", 0}});
    const LookupRequest request{.id = randomUuid(), .word = "fox", .context = "The fox ran into the woods."};
    const auto delivery = decodeLookupCreation(createLookup(token, request).parsed(), request);
    ASSERT_EQ(confirm(token, request.id, delivery.deliveryId).status, 200);
    const auto account = snapshot(token);
    EXPECT_EQ(account.quota.lookup.unlimited, true);
    EXPECT_EQ(account.quota.lookup.chargedDuringCycle, 1);
    // The allowance stays at 0 and doesn't go negative, while the charged count still rises to 1.
    EXPECT_EQ(account.quota.lookup.availableUnits, 0);
}

TEST_F(StandinWorldTest, LookupsOfWordsOutsideTheLexiconAndOfOtherAccounts)
{
    const auto token = standin->signIn();
    // Two edge cases in one: a word the lexicon doesn't have and an empty context. The optional
    // parts are then absent and not empty strings.
    const LookupRequest unknown{.id = randomUuid(), .word = "Zyzzyva", .context = ""};
    const auto delivery = decodeLookupCreation(createLookup(token, unknown).parsed(), unknown);
    EXPECT_EQ(delivery.result.phonetic, std::nullopt);
    EXPECT_EQ(delivery.result.basicMeaning, std::nullopt);
    EXPECT_FALSE(delivery.result.translation.empty()) << "even without a sentence";

    // The capital letter and the -ing ending don't hide the entry, and the sentence about tests
    // and a server selects the sense of running a program.
    const LookupRequest inflected{.id = randomUuid(), .word = "Running", .context = "Running tests on the server."};
    const auto found = decodeLookupCreation(createLookup(token, inflected).parsed(), inflected);
    EXPECT_EQ(found.result.meaning, "在这句话里指“运行”。");

    const auto stranger = registerPhone("13912345678");
    // To another account the task doesn't exist, whether it is read, cancelled or confirmed; the
    // answer is the same as for an identifier nobody used.
    EXPECT_TRUE(isRefused(call("GET", "/v1/tasks/" + unknown.id, stranger), 404, "TASK_NOT_FOUND"));
    EXPECT_TRUE(isRefused(call("POST", "/v1/tasks/" + unknown.id + "/cancel", stranger), 404, "TASK_NOT_FOUND"));
    EXPECT_TRUE(isRefused(confirm(stranger, unknown.id, delivery.deliveryId), 404, "TASK_NOT_FOUND"));
    // Creating is the exception: the identifier is taken across all accounts, so a stranger gets a
    // conflict and neither the owner's delivery nor a task of its own.
    EXPECT_TRUE(isRefused(createLookup(stranger, unknown), 409, "TASK_CONFLICT"));
}

// ---- Translation and dictionary ----

TEST_F(StandinWorldTest, TranslationAnswersTheSameEveryTime)
{
    const auto token = standin->signIn();
    // Leaves the reply undecoded, so the same helper serves the refusals and the comparison of raw
    // bodies.
    const auto translate = [&](const TranslationRequest& request) {
        return call("POST", "/v1/translate", token, encodeTranslationRequest(request));
    };
    const TranslationRequest english{.text = "The quick brown fox jumps over the lazy dog.", .from = "en", .to = "zh"};
    const auto reply = translate(english);
    ASSERT_EQ(reply.status, 200) << reply;
    // Words without an entry, here "The", "over" and "the", stay as they are, and so does the full
    // stop.
    EXPECT_EQ(decodeTranslation(reply.parsed(), english), "The 敏捷的 棕色的 狐狸 跳 over the 懒惰的 狗.");
    // Compares the raw bodies, so nothing in the reply may vary from call to call, such as a time
    // or a random identifier.
    EXPECT_EQ(translate(english).body, reply.body);

    const TranslationRequest chinese{.text = "我的电脑", .from = "zh", .to = "en"};
    // Only the part with an entry is replaced, and no space is put between the two scripts.
    EXPECT_EQ(decodeTranslation(translate(chinese).parsed(), chinese), "我的computer");
    const TranslationRequest japanese{.text = "ship", .from = "en", .to = "ja"};
    // For this target the text isn't translated but marked with the language.
    EXPECT_EQ(decodeTranslation(translate(japanese).parsed(), japanese), "〔ja〕ship");
    // Exactly 3,000 characters are accepted, and the 3,001 below are refused with 413. The longest
    // text must also give a reply that the client's decoder accepts.
    const TranslationRequest longest{.text = std::string(3'000, 'a'), .from = "en", .to = "ko"};
    EXPECT_NO_THROW((void)decodeTranslation(translate(longest).parsed(), longest));

    EXPECT_TRUE(isRefused(translate({.text = "ship", .from = "en", .to = "fr"}), 400, "UNSUPPORTED_LANGUAGE"));
    // Korean was accepted as a target above but isn't accepted as a source, so the two directions
    // have lists of their own. The next line refuses a language paired with itself.
    EXPECT_TRUE(isRefused(translate({.text = "ship", .from = "ko", .to = "zh"}), 400, "UNSUPPORTED_LANGUAGE"));
    EXPECT_TRUE(isRefused(translate({.text = "ship", .from = "en", .to = "en"}), 400, "UNSUPPORTED_LANGUAGE"));
    EXPECT_TRUE(
        isRefused(translate({.text = std::string(3'001, 'a'), .from = "en", .to = "zh"}), 413, "TEXT_TOO_LONG"));
    EXPECT_TRUE(
        isRefused(call("POST", "/v1/translate", std::nullopt, encodeTranslationRequest(english)), 401, "UNAUTHORIZED"));
}

TEST_F(StandinWorldTest, DictionaryAnswersAtMostThreeEntries)
{
    const auto token = standin->signIn();
    // Reduces a reply to its words in the order received. The decoder gets the query as well,
    // since the reply repeats it.
    const auto search = [&](std::string_view query) {
        const auto reply = call("POST", "/v1/dictionary", token, encodeDictionaryQuery(query));
        EXPECT_EQ(reply.status, 200) << reply;
        std::vector<std::string> words;
        for (const auto& item : decodeDictionaryReply(reply.parsed(), query))
            words.push_back(item.word);
        return words;
    };
    // Matches by prefix in alphabetical order, and a longer prefix narrows the result: "ba" drops
    // "book".
    EXPECT_EQ(search("b"), (std::vector<std::string>{"bank", "bat", "book"}));
    EXPECT_EQ(search("ba"), (std::vector<std::string>{"bank", "bat"}));
    EXPECT_EQ(search("Spring"), (std::vector<std::string>{"spring"}));
    // Falls back from the plural to the base form; the capital in the line above is ignored in the
    // same way.
    EXPECT_EQ(search("ships"), (std::vector<std::string>{"ship"}));
    EXPECT_EQ(search(" bank "), (std::vector<std::string>{"bank"})) << "the query echoed as sent";
    // A Chinese query is matched against the meanings and still returns the English headword.
    EXPECT_EQ(search("银行"), (std::vector<std::string>{"bank"}));
    EXPECT_EQ(search("qwerty"), (std::vector<std::string>{}));
    EXPECT_EQ(search(""), (std::vector<std::string>{}));

    const auto reply = call("POST", "/v1/dictionary", token, encodeDictionaryQuery("bank"));
    // at() throws on an empty result, where [] would be undefined behaviour.
    const auto item = decodeDictionaryReply(reply.parsed(), "bank").at(0);
    EXPECT_EQ(item.phonetic, "/bæŋk/");
    EXPECT_FALSE(item.sentence.empty());
    EXPECT_FALSE(item.translation.empty());
}

// ---- Word list ----

TEST_F(StandinWorldTest, WordListMergesByTheNewestChange)
{
    const auto token = standin->signIn();
    // Sends one computer's words and returns the service's list after the merge, which is all a
    // client gets to see of the outcome.
    const auto merge = [&](const std::vector<WireWord>& words) {
        const auto reply = mergeWords(token, words);
        EXPECT_EQ(reply.status, 200) << reply;
        return decodeWordMerge(reply.parsed());
    };
    // Returns a copy, so the result stays valid when the list passed in is a temporary, as in the
    // calls that wrap a merge.
    const auto find = [](const WireWordList& list, std::string_view id) -> std::optional<WireWord> {
        const auto found
            = std::find_if(list.words.begin(), list.words.end(), [&](const WireWord& word) { return word.id == id; });
        return found == list.words.end() ? std::nullopt : std::optional{*found};
    };

    // The empty merge shows the starting point: two words at revision 1. The revisions below count
    // on from there.
    const auto seeded = merge({});
    ASSERT_EQ(seeded.revision, 1);
    ASSERT_EQ(seeded.words.size(), 2U);
    const auto product = seeded.words[0];
    const auto term = seeded.words[1];
    // The clock is frozen, so t + 1 to t + 3 lie slightly ahead of the service's time. They are
    // accepted and serve to put the changes in order.
    const auto t = now();

    // Unchanged words keep the service's time; a new word joins at the end.
    const WireWord added{.id = "word-0003", .text = "随心落笔", .kind = "其他", .updatedAt = t};
    auto list = merge({product, term, added});
    EXPECT_EQ(list.revision, 2);
    EXPECT_EQ(list.words, (std::vector<WireWord>{product, term, added}));
    // The revision counts changes and not requests: sending the same three words again leaves it
    // at 2.
    EXPECT_EQ(merge({product, term, added}).revision, 2) << "nothing changed, nothing counted";

    // A deletion wins over an older record and is kept as a tombstone.
    list = merge({WireWord{.id = term.id, .updatedAt = t + 1, .deleted = true}});
    // A tombstone has an identifier, a time and the deletion mark, but no text or kind. It counts
    // as a change, so the revision becomes 3.
    EXPECT_EQ(list.revision, 3);
    EXPECT_EQ(find(list, term.id), (WireWord{.id = term.id, .updatedAt = t + 1, .deleted = true}));
    list = merge({term}); // the old record, sent by a computer that missed the deletion
    EXPECT_EQ(list.revision, 3);
    EXPECT_TRUE(find(list, term.id)->isDeleted());

    // Between two edits the newer wins; on a tie the service's stays.
    auto older = product;
    older.text = "旧名";
    // One millisecond older loses, and so does the equal time tried next. The different text would
    // show if either had been taken.
    older.updatedAt = product.updatedAt - 1;
    EXPECT_EQ(find(merge({older}), product.id)->text, "墨川");
    older.updatedAt = product.updatedAt;
    EXPECT_EQ(find(merge({older}), product.id)->text, "墨川");
    auto newer = product;
    newer.text = "墨川输入法";
    newer.updatedAt = t + 2;
    list = merge({newer});
    // Still only one more than after the deletion: the stale record and the two losing edits in
    // between weren't counted.
    EXPECT_EQ(list.revision, 4);
    EXPECT_EQ(find(list, product.id), newer);

    // A deletion made on another computer first is not undone by an older record.
    merge({WireWord{.id = "word-0004", .updatedAt = t + 3, .deleted = true}});
    // The identifier was unknown to the service when its deletion arrived, so the tombstone had to
    // be stored without a word to delete. Otherwise this older record would now come in as new.
    list = merge({WireWord{.id = "word-0004", .text = "x", .kind = "其他", .updatedAt = t}});
    EXPECT_TRUE(find(list, "word-0004")->isDeleted());

    // Deleting the list keeps every word as a tombstone.
    const auto revision = list.revision;
    ASSERT_EQ(call("DELETE", "/v1/words", token).status, 200);
    list = merge({});
    EXPECT_EQ(list.revision, revision + 1);
    EXPECT_TRUE(
        std::all_of(list.words.begin(), list.words.end(), [](const WireWord& word) { return word.isDeleted(); }));
    // Needed beside the check above, because all_of is also true for an empty list.
    EXPECT_FALSE(list.words.empty());
}

TEST_F(StandinWorldTest, WordListStaysWithinWhatOneReplyCarries)
{
    const auto token = standin->signIn();
    const auto t = now();
    // Builds `count` words numbered from `from`. Starting at 100,000 keeps the identifiers equally
    // long, and separate ranges never collide. `length` counts characters; each "词" takes three
    // bytes in UTF-8, so 40 of them make 120 bytes.
    const auto words = [&](int from, int count, std::size_t length) {
        std::vector<WireWord> list;
        for (int i = from; i < from + count; ++i) {
            std::string text;
            for (std::size_t c = 0; c < length; ++c)
                text += "词";
            list.push_back({.id = "word-" + std::to_string(100'000 + i), .text = text, .kind = "其他", .updatedAt = t});
        }
        return list;
    };
    const auto revision = decodeWordMerge(mergeWords(token, {}).parsed()).revision;
    // Two limits are tested apart. 401 short words break the count. 398 long ones make 400 with
    // the two seeded words, which is within the count, so only their size can be the reason for
    // the second refusal.
    EXPECT_TRUE(isRefused(mergeWords(token, words(0, 401, 1)), 409, "WORD_LIMIT"));
    EXPECT_TRUE(isRefused(mergeWords(token, words(0, 398, 40)), 413, "WORD_LIST_TOO_LARGE"));
    EXPECT_EQ(decodeWordMerge(mergeWords(token, {}).parsed()).revision, revision) << "a refused merge changes nothing";

    // 200 long words fit; deleting them and adding 200 more forgets the oldest deletions.
    auto first = words(0, 200, 40);
    // The list now holds 202 live words, the 200 long ones and the two seeded ones.
    ASSERT_EQ(mergeWords(token, first).status, 200);
    std::vector<WireWord> next;
    // Deletes all of the first 200 and adds 200 others in a single merge. With the two seeded
    // words that would make 402 entries, so at least two tombstones have to be dropped to stay
    // within 400.
    for (const auto& word : first)
        next.push_back({.id = word.id, .updatedAt = t + 1, .deleted = true});
    for (auto& word : words(200, 200, 40)) {
        word.updatedAt = t + 2;
        next.push_back(word);
    }
    const auto reply = mergeWords(token, next);
    // Prints only the status on failure, since the body is close to the largest reply the client
    // takes.
    ASSERT_EQ(reply.status, 200) << reply.status;
    EXPECT_LE(reply.body.size(), ConsumerServiceClient::kMaxReplyBytes);
    const auto list = decodeWordMerge(reply.parsed());
    // 200 new words and the two seeded ones: room is made by forgetting deletions and never at the
    // cost of a live word.
    EXPECT_EQ(
        std::count_if(list.words.begin(), list.words.end(), [](const WireWord& word) { return word.isLive(); }), 202);
    EXPECT_LE(list.words.size(), 400U);
    // Not all tombstones may go, or a computer that missed the deletions could bring the old words
    // back.
    EXPECT_TRUE(std::any_of(list.words.begin(), list.words.end(), [](const WireWord& word) {
        return word.isDeleted();
    })) << "the newest deletions stay";
}

// ---- Feedback and diagnostics ----

TEST_F(StandinWorldTest, FeedbackAndReportsAreAcceptedAndLogged)
{
    const auto token = standin->signIn();
    const auto feedback
        = encodeFeedbackReport({.category = "lookup", .description = "查词结果不对", .clientVersion = "1.0.0"});
    EXPECT_EQ(call("POST", "/v1/feedback", token, feedback).status, 200);
    // Refused for lack of a token and therefore not logged, which is why the log below holds a
    // single feedback entry.
    EXPECT_TRUE(isRefused(call("POST", "/v1/feedback", std::nullopt, feedback), 401, "UNAUTHORIZED"));

    // The reports are built from the client's own lists of values, so a value added to one of
    // those lists is tested without a change here.
    std::vector<json> reports;
    for (const auto value : kAllConsumerPermissionBlocks)
        reports.push_back(encodePermissionBlockReport(value, randomUuid()));
    for (const auto value : kAllConsumerLookupReadIssues)
        reports.push_back(encodeLookupReadIssueReport(value, randomUuid()));
    for (const auto value : kAllConsumerOnboardingSteps)
        reports.push_back(encodeOnboardingReport(value, randomUuid()));
    for (const auto& report : reports) {
        // The three kinds of report have no type field; the key that one kind has and the others
        // lack decides the route. What has neither key is an onboarding step.
        const auto path = report.contains("permission") ? "/v1/diagnostics/permission-blocks"
            : report.contains("reason")                 ? "/v1/diagnostics/lookup-read-issues"
                                                        : "/v1/diagnostics/onboarding";
        SCOPED_TRACE(encodeJson(report));
        EXPECT_EQ(call("POST", path, token, report).status, 200);
    }
    // The same body with the same identifier, as a client sends it when the first reply was lost.
    // It is accepted again, but the log must not grow.
    EXPECT_EQ(call("POST", "/v1/diagnostics/onboarding", token, reports.back()).status, 200) << "sent twice";

    const auto logged = control("GET", "/_standin/reports");
    ASSERT_EQ(logged.at("feedback").size(), 1U);
    EXPECT_EQ(logged.at("feedback")[0].at("description"), "查词结果不对");
    EXPECT_EQ(logged.at("feedback")[0].at("account"), "standin-account-1");
    EXPECT_EQ(logged.at("diagnostics").size(), reports.size()) << "the repeated report is logged once";
    // The onboarding steps were sent last, so the last entry is the final step of that list, and
    // the repeat added nothing after it.
    EXPECT_EQ(logged.at("diagnostics").back().at("value"), "practiceStarted");

    // The request log holds the service's requests only, not the control calls.
    for (const auto& entry : standin->requests())
        EXPECT_TRUE(entry.at("path").get<std::string>().starts_with("/v1/")) << entry.at("path");
}

// ---- The demo ----

class StandinDemoTest : public StandinWorldTest {
protected:
    // Starts the process in demo mode. The frozen clock and all helpers are inherited unchanged.
    [[nodiscard]] StandinProcess::Options options() const override { return {.demo = true}; }
};

TEST_F(StandinDemoTest, DemoLoginTakesTheFixedCodeForAnyPhone)
{
    // Both logins are offered, because the demo uses the ordinary SMS routes and only changes
    // which code they take.
    const auto info = decodeConsumerServiceInfo(call("GET", "/v1/service-info").parsed());
    EXPECT_EQ(info.capabilities.demoLogin, true);
    EXPECT_TRUE(info.capabilities.smsLogin);

    // Any number, no minute's wait, no SMS.
    const auto challenge = challengeFor("13700000000", "device-demo-0001");
    (void)challengeFor("13700000000", "device-demo-0001");
    // The outbox stays empty, so codeOf can't be used in this test and the code is written out.
    // The second challenge above came at the same frozen moment as the first, which the ordinary
    // world would have refused.
    EXPECT_TRUE(outbox().empty());

    // Not const, because the code is replaced and the same challenge tried again. It is the older
    // of the two asked for, so a newer one doesn't cancel it.
    SMSVerification verification{
        .challengeId = challenge.challengeId, .code = "123456", .deviceId = "device-demo-0001"};
    EXPECT_TRUE(isRefused(verify(verification), 400, "OTP_INVALID"));
    verification.code = "580917";
    const auto reply = verify(verification);
    ASSERT_EQ(reply.status, 200) << reply;
    const auto token = decodeSMSVerificationReply(reply.parsed()).token;
    EXPECT_EQ(snapshot(token).account.id, "standin-account-1") << "the fictional account";

    // The registration form sends its invite code and answer; the demo registers nobody.
    const auto registration = challengeFor("13700000001", "device-demo-0001", "register", "");
    // The reply must fit the registration form although no account is created, so it has an invite
    // outcome, with the state "none".
    const auto registered = verify({.challengeId = registration.challengeId,
        .code = "580917",
        .deviceId = "device-demo-0001",
        .inviteCode = "",
        .heardFrom = "friend"});
    ASSERT_EQ(registered.status, 200) << registered;
    const auto session = decodeSMSVerificationReply(registered.parsed());
    EXPECT_EQ(session.invite, (ConsumerInviteOutcome{.state = "none"}));
    // A different phone and a registration lead to the same account as the login above.
    EXPECT_EQ(snapshot(session.token).account.id, "standin-account-1");
}

} // namespace
} // namespace velmora

/*
 * Checks both steps of signing in by SMS: the request for a code and its verification, each with
 * input rules, an encoded body and a decoded reply. Input that breaks a rule gives
 * invalidResponse. For replies the verdict shows what went wrong: undecodable for a wrong shape,
 * invalidResponse for a challenge that breaks a rule, invalidSession for a malformed token. The
 * tests share one challenge constant, which has to remain a valid UUID.
 */
#include "service/SMSRequest.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

constexpr auto kChallenge = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

TEST(SMSRequestTest, PhoneRuleWantsElevenAsciiDigitsStartingWithOne)
{
    // Several refused numbers have the right length, so that another rule must catch them: the
    // ones with a blank, a plus sign or a full-width digit are all eleven characters long.
    const struct {
        const char* phone;
        bool accepted;
    } cases[] = {
        {"13800138000", true},
        {"19999999999", true},
        {"23800138000", false}, // starts with 2
        {"1380013800", false}, // 10 digits
        {"138001380000", false}, // 12 digits
        {"1380013800０", false}, // a full-width digit
        {"138 0013800", false}, // a blank
        {"+8613800138", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        EXPECT_EQ(isPhoneNumber(c.phone), c.accepted);
        // The device fields are valid and fixed, so the phone alone decides. This ties
        // checkSMSRequest to the same rule as isPhoneNumber.
        const SMSRequest request{.phone = c.phone, .deviceId = "D-12345678", .deviceName = "Desk"};
        EXPECT_EQ(verdictOf([&] { checkSMSRequest(request); }), c.accepted ? accepted : invalidResponse);
    }
}

TEST(SMSRequestTest, VerificationWantsAUuidChallengeAndASixDigitCode)
{
    // The code is text, not a number: 012345 keeps its leading zero and counts as six digits.
    // Full-width digits are refused here, not converted as they are in an invite code.
    const struct {
        const char* why;
        const char* challengeId;
        const char* code;
        ReplyVerdict expected;
    } cases[] = {
        {"good", kChallenge, "012345", accepted},
        {"a lower-case challenge", "0e984725-c51c-4bf4-9960-e1c80e27aba0", "012345", accepted},
        {"a challenge that is not a UUID", "challenge-1", "012345", invalidResponse},
        {"an empty challenge", "", "012345", invalidResponse},
        {"five digits", kChallenge, "12345", invalidResponse},
        {"seven digits", kChallenge, "1234567", invalidResponse},
        {"a letter", kChallenge, "12345a", invalidResponse},
        {"full-width digits", kChallenge, "１２３４５６", invalidResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const SMSVerification verification{.challengeId = c.challengeId, .code = c.code, .deviceId = "D-12345678"};
        EXPECT_EQ(verdictOf([&] { checkSMSVerification(verification); }), c.expected);
    }
}

TEST(SMSRequestTest, BodiesLeaveOutAbsentOptionalsAndSendPresentOnesEvenEmpty)
{
    // An absent optional leaves no key at all, not even a null.
    EXPECT_EQ(encodeSMSRequest({"13800138000", "D-12345678", "Desk", std::nullopt, std::nullopt}),
        (json{{"phone", "13800138000"}, {"deviceId", "D-12345678"}, {"deviceName", "Desk"}}));
    // The empty invite code is sent because it is present; only nullopt leaves it out. A caller
    // with nothing to send must therefore pass nullopt, not an empty string.
    EXPECT_EQ(encodeSMSRequest({"13800138000", "D-12345678", "Desk", "register", ""}),
        (json{{"phone", "13800138000"}, {"deviceId", "D-12345678"}, {"deviceName", "Desk"}, {"intent", "register"},
            {"inviteCode", ""}}));
    // Compared as text, which also pins the order of the keys and the lack of blanks.
    EXPECT_EQ(encodeJson(encodeSMSVerification({kChallenge, "012345", "D-12345678", std::nullopt, std::nullopt})),
        std::string{R"({"challengeId":")"} + kChallenge + R"(","code":"012345","deviceId":"D-12345678"})");
    EXPECT_EQ(encodeSMSVerification({kChallenge, "012345", "D-12345678", "AB12", "zhihu"}),
        (json{{"challengeId", kChallenge}, {"code", "012345"}, {"deviceId", "D-12345678"}, {"inviteCode", "AB12"},
            {"heardFrom", "zhihu"}}));
}

TEST(SMSRequestTest, ChallengeReplyMustCarryAUuidAndTheSixtySecondRetry)
{
    const json good{{"challengeId", kChallenge}, {"expiresAt", 1'700'000'300'000}, {"retryAfterSeconds", 60}};
    EXPECT_EQ(decodeSMSRequestReply(good), (ConsumerSMSChallenge{kChallenge, 1'700'000'300'000, 60}));

    // The retry time must be exactly 60: 59 and 61 decode well and then break the rule, whereas
    // 60.0 already fails as a floating-point number. The expiry only has to be an integer, so a
    // caller cannot take an accepted challenge to be still valid.
    expectVerdicts(good,
        {
            {"an expiry in the past is not checked", [](json& j) { j["expiresAt"] = 0; }, accepted},
            {"retry after 59 s", [](json& j) { j["retryAfterSeconds"] = 59; }, invalidResponse},
            {"retry after 61 s", [](json& j) { j["retryAfterSeconds"] = 61; }, invalidResponse},
            {"a challenge that is not a UUID", [](json& j) { j["challengeId"] = "c-1"; }, invalidResponse},
            {"retry with a fraction", [](json& j) { j["retryAfterSeconds"] = 60.0; }, undecodable},
            {"expiry missing", [](json& j) { j.erase("expiresAt"); }, undecodable},
            {"expiry as text", [](json& j) { j["expiresAt"] = "1700000300000"; }, undecodable},
            {"challenge null", [](json& j) { j["challengeId"] = nullptr; }, undecodable},
        },
        decodeSMSRequestReply);
}

TEST(SMSRequestTest, VerificationReplyWithAMalformedTokenIsAnInvalidSession)
{
    // The reply has no invite, which must decode as nullopt and not as a failure.
    const json good{{"token", "tok_ABC-123"}, {"expiresAt", 1'800'000'000'000}};
    const auto session = decodeSMSVerificationReply(good);
    EXPECT_EQ(session.token, "tok_ABC-123");
    EXPECT_EQ(session.expiresAt, 1'800'000'000'000);
    EXPECT_EQ(session.invite, std::nullopt);

    // A token has 1 to 128 characters. A string that breaks the token rule gives invalidSession,
    // but a missing token is undecodable like other missing fields, so code that handles a failed
    // sign-in meets both.
    expectVerdicts(good,
        {
            {"a token of 128 characters", [](json& j) { j["token"] = repeated("t", 128); }, accepted},
            {"an invite outcome is not checked",
                [](json& j) {
                    // Any text passes as the state, so code that reads it must expect values it
                    // does not know.
                    j["invite"] = {{"state", "whatever"}};
                },
                accepted},
            {"a token of 129 characters", [](json& j) { j["token"] = repeated("t", 129); }, invalidSession},
            {"a dotted token", [](json& j) { j["token"] = "header.payload.signature"; }, invalidSession},
            {"an empty token", [](json& j) { j["token"] = ""; }, invalidSession},
            {"a token with a line break", [](json& j) { j["token"] = "abc\r\ndef"; }, invalidSession},
            {"a token with a combining mark", [](json& j) { j["token"] = "abce\u0301"; }, invalidSession},
            {"a token of full-width digits", [](json& j) { j["token"] = "１２３"; }, invalidSession},
            {"token missing", [](json& j) { j.erase("token"); }, undecodable},
            {"expiry with a fraction", [](json& j) { j["expiresAt"] = 1.5; }, undecodable},
            {"an invite without state",
                [](json& j) {
                    // A list of one name and value pair becomes an object with one key. The invite
                    // is optional, but once present it needs its state.
                    j["invite"] = {{"reason", "USED"}};
                },
                undecodable},
        },
        decodeSMSVerificationReply);
}

TEST(SMSRequestTest, TokenRuleAllowsOnlyLettersDigitsHyphenAndUnderscore)
{
    // Covers both letter cases, the first and last digit and the two permitted signs in one token.
    EXPECT_TRUE(isBearerToken("Az09-_"));
    // Plus, slash and the equals sign occur in standard Base64, so a token in that form is refused
    // as soon as it contains one; the URL-safe alphabet without padding fits the rule.
    for (const auto* token : {"a.b", "a+b", "a/b", "a=b", "a b"}) {
        SCOPED_TRACE(token);
        EXPECT_FALSE(isBearerToken(token));
    }
}

} // namespace
} // namespace velmora

/*
 * Holds the text rules, local checks and JSON conversions for signing in by SMS code. There are
 * two round trips: a request with a phone number yields a challenge, and a verification with that
 * challenge's identifier and the code yields a login session. The encoders check nothing, so
 * checkSMSRequest or checkSMSVerification has to be called before them. Replies are decoded first
 * and then held to the rules here, so a decoding error comes before a rule error.
 */
#include "service/SMSRequest.h"

#include <algorithm>

#include "service/ServiceCheckError.h"
#include "support/Digest.h"
#include "support/JsonFields.h"

namespace velmora {

namespace {

constexpr std::size_t kPhoneDigits = 11;
constexpr std::size_t kCodeDigits = 6;
constexpr std::size_t kMaxBearerTokenLength = 128;
// The error text in decodeSMSRequestReply spells out 60, so the two have to change together.
constexpr std::int64_t kSMSRetryAfterSeconds = 60;

bool isAsciiDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isAsciiAlphanumeric(char c) noexcept
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Byte-wise: any byte of a non-ASCII character (a full-width digit, a combining mark)
// fails the test, so counting bytes here counts characters.
bool allAsciiDigits(std::string_view text) noexcept
{
    return std::all_of(text.begin(), text.end(), isAsciiDigit);
}

} // namespace

bool isPhoneNumber(std::string_view phone) noexcept
{
    // The length test comes first because front() on an empty view is undefined. "10000000000"
    // passes, while "+8610000000000" fails with its 14 characters.
    return phone.size() == kPhoneDigits && phone.front() == '1' && allAsciiDigits(phone);
}

bool isSMSCode(std::string_view code) noexcept
{
    return code.size() == kCodeDigits && allAsciiDigits(code);
}

bool isBearerToken(std::string_view token) noexcept
{
    // The empty test is needed because all_of is true for an empty range.
    return !token.empty() && token.size() <= kMaxBearerTokenLength
        && std::all_of(
            token.begin(), token.end(), [](char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '_'; });
}

void checkSMSRequest(const SMSRequest& request)
{
    if (!isPhoneNumber(request.phone))
        throw ServiceCheckError::invalidResponse("SMSRequest: phone breaks the phone rule");
}

void checkSMSVerification(const SMSVerification& verification)
{
    // The identifier is tested before the code, so when both are bad the error names challengeId.
    if (!isUuid(verification.challengeId))
        throw ServiceCheckError::invalidResponse("SMSVerification: challengeId is not a UUID");
    if (!isSMSCode(verification.code))
        throw ServiceCheckError::invalidResponse("SMSVerification: code breaks the code rule");
}

nlohmann::json encodeSMSRequest(const SMSRequest& request)
{
    return JsonObject{}
        .set("phone", request.phone)
        .set("deviceId", request.deviceId)
        .set("deviceName", request.deviceName)
        .setOptional("intent", request.intent)
        .setOptional("inviteCode", request.inviteCode)
        .json();
}

nlohmann::json encodeSMSVerification(const SMSVerification& verification)
{
    return JsonObject{}
        .set("challengeId", verification.challengeId)
        .set("code", verification.code)
        .set("deviceId", verification.deviceId)
        .setOptional("inviteCode", verification.inviteCode)
        .setOptional("heardFrom", verification.heardFrom)
        .json();
}

ConsumerSMSChallenge decodeSMSRequestReply(const nlohmann::json& json)
{
    auto challenge = decodeConsumerSMSChallenge(json);
    if (!isUuid(challenge.challengeId))
        throw ServiceCheckError::invalidResponse("ConsumerSMSChallenge: challengeId is not a UUID");
    // This is an exact match, not an upper limit: a reply with 59 is refused just like one with
    // 61.
    if (challenge.retryAfterSeconds != kSMSRetryAfterSeconds)
        throw ServiceCheckError::invalidResponse("ConsumerSMSChallenge: retryAfterSeconds is not 60");
    return challenge;
}

ConsumerLoginSession decodeSMSVerificationReply(const nlohmann::json& json)
{
    auto session = decodeConsumerLoginSession(json);
    // A bad token gets the invalidSession kind, which lets a caller tell it apart from the
    // invalidResponse of the other checks.
    if (!isBearerToken(session.token))
        throw ServiceCheckError{
            ServiceCheckError::Kind::invalidSession, "ConsumerLoginSession: token breaks the token rule"};
    return session;
}

} // namespace velmora

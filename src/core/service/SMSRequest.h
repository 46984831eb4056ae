#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/ConsumerLoginSession.h"

namespace velmora {

// The body of asking for an SMS code (POST "v1/auth/sms").
struct SMSRequest {
    std::string phone = {}; // 11 ASCII digits starting with "1"; sent unchanged
    std::string deviceId = {}; // goes through the identifier rule
    std::string deviceName = {};
    std::optional<std::string> intent = {};
    std::optional<std::string> inviteCode = {};

    bool operator==(const SMSRequest&) const = default;
};

// The body of verifying an SMS code (POST "v1/auth/session").
struct SMSVerification {
    std::string challengeId = {}; // a UUID
    std::string code = {}; // 6 ASCII digits
    std::string deviceId = {}; // goes through the identifier rule
    std::optional<std::string> inviteCode = {};
    std::optional<std::string> heardFrom = {};

    bool operator==(const SMSVerification&) const = default;
};

// Exactly 11 characters, the first "1", every one an ASCII digit.
[[nodiscard]] bool isPhoneNumber(std::string_view phone) noexcept;
// Exactly 6 ASCII digits.
[[nodiscard]] bool isSMSCode(std::string_view code) noexcept;
// 1 to 128 characters, each an ASCII letter, an ASCII digit, "-" or "_". The same rule
// the client applies to the bearer token it is given.
[[nodiscard]] bool isBearerToken(std::string_view token) noexcept;

// The local checks before sending, which throw ServiceCheckError (invalidResponse) so
// nothing is sent: the phone rule for a request; the challenge identifier (a UUID) and the
// code rule for a verification. The device identifier's identifier rule is the client's,
// applied after these.
void checkSMSRequest(const SMSRequest& request);
void checkSMSVerification(const SMSVerification& verification);

// Optional fields are left out when absent; present ones, the empty string included, are sent.
[[nodiscard]] nlohmann::json encodeSMSRequest(const SMSRequest& request);
[[nodiscard]] nlohmann::json encodeSMSVerification(const SMSVerification& verification);

// The reply of requestSMS: it decodes, `challengeId` is a UUID and `retryAfterSeconds` is
// exactly 60. Throws JsonDecodeError or ServiceCheckError (invalidResponse).
[[nodiscard]] ConsumerSMSChallenge decodeSMSRequestReply(const nlohmann::json& json);

// The reply of verifySMS: it decodes (else JsonDecodeError), and its token passes the
// bearer-token rule, else ServiceCheckError (invalidSession). The expiry and the invite
// outcome are not checked.
[[nodiscard]] ConsumerLoginSession decodeSMSVerificationReply(const nlohmann::json& json);

} // namespace velmora

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// What became of the invite code given at registration. Apart from the state "none"
// (nothing to report) the vocabulary is the service's; the page gets it unchanged.
struct ConsumerInviteOutcome {
    std::string state = {};
    std::optional<std::string> reason = {};

    bool operator==(const ConsumerInviteOutcome&) const = default;
};

// The challenge issued when an SMS code is sent.
struct ConsumerSMSChallenge {
    std::string challengeId = {}; // names the challenge in the verification
    std::int64_t expiresAt = 0; // the code's end, milliseconds since 1970
    std::int64_t retryAfterSeconds = 0;

    bool operator==(const ConsumerSMSChallenge&) const = default;
};

// The session a verified code opens.
struct ConsumerLoginSession {
    std::string token = {}; // the bearer token
    std::int64_t expiresAt = 0; // milliseconds since 1970
    std::optional<ConsumerInviteOutcome> invite = {};

    bool operator==(const ConsumerLoginSession&) const = default;
};

// Both throw JsonDecodeError; they check presence and types only (the SMS operations add
// their own checks).
[[nodiscard]] ConsumerSMSChallenge decodeConsumerSMSChallenge(const nlohmann::json& json);
[[nodiscard]] ConsumerLoginSession decodeConsumerLoginSession(const nlohmann::json& json);

} // namespace velmora

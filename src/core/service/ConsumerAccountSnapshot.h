#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// The signed-in account as the service reports it (GET "v1/me"). Decoding puts no limit
// on any value: negative or zero amounts arrive unchanged. Times are milliseconds since 1970.

struct ConsumerAccount {
    std::string id = {};
    std::string phoneMask = {};
    std::int64_t registeredAt = 0;
    std::string status = {}; // the service's vocabulary

    bool operator==(const ConsumerAccount&) const = default;
};

struct ConsumerQuota {
    struct Cycle {
        std::int64_t expiresAt = 0; // when the allowance is refreshed

        bool operator==(const Cycle&) const = default;
    };

    // One allowance, in whole units of the service's counting (a lookup costs one).
    struct Feature {
        std::int64_t availableUnits = 0;
        std::int64_t freeUnits = 0;
        std::int64_t chargedDuringCycle = 0;
        std::optional<std::int64_t> settledUnits = {}; // the remaining units to show, when reported
        std::optional<bool> unlimited = {};

        bool operator==(const Feature&) const = default;
    };

    std::optional<std::string> phase = {};
    std::optional<std::int64_t> trialEndsAt = {};
    Cycle cycle = {};
    Feature voice = {};
    Feature lookup = {};

    bool operator==(const ConsumerQuota&) const = default;
};

struct ConsumerTrial {
    std::optional<std::int64_t> endsAt = {};
    bool active = false;
    std::int64_t inviteBonusDays = 0;

    bool operator==(const ConsumerTrial&) const = default;
};

struct ConsumerCardSummary {
    std::int64_t unused = 0;
    std::optional<std::int64_t> nextExpiresAt = {};

    bool operator==(const ConsumerCardSummary&) const = default;
};

struct ConsumerReferral {
    std::string code = {}; // the user's own referral code
    std::int64_t invited = 0;
    std::int64_t rewarded = 0;
    std::int64_t pending = 0;
    std::int64_t capped = 0;
    std::int64_t inviteBonusDays = 0;

    bool operator==(const ConsumerReferral&) const = default;
};

struct ConsumerAccountSnapshot {
    ConsumerAccount account = {};
    ConsumerQuota quota = {};
    std::optional<ConsumerTrial> trial = {};
    std::optional<ConsumerCardSummary> cards = {};
    std::optional<ConsumerReferral> referral = {};

    bool operator==(const ConsumerAccountSnapshot&) const = default;
};

// The reply of snapshot (and of account, which keeps only `account`): decoding is its only
// check; a nested required record that fails fails the whole reply. Throws JsonDecodeError.
[[nodiscard]] ConsumerAccountSnapshot decodeConsumerAccountSnapshot(const nlohmann::json& json);

} // namespace velmora

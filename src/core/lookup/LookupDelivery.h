#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lookup/LookupResult.h"

namespace velmora {

// The reply to creating a lookup: the explanation, not yet charged.
struct LookupDelivery {
    std::string taskId = {};
    std::int64_t attempt = 0;
    std::string deliveryId = {}; // sent back to confirm the delivery
    LookupResult result = {};
    std::string policyVersion = {};

    bool operator==(const LookupDelivery&) const = default;
};

// The record of a lookup's charge.
struct LookupReceipt {
    std::string taskId = {};
    std::string outcome = {}; // "delivered" when the delivery was recorded
    std::int64_t chargedUnits = 0;

    bool operator==(const LookupReceipt&) const = default;
};

// The policy the service explains a word under; a delivery under another is refused.
inline constexpr std::string_view kLookupPolicyVersion = "context-v1";

// True for a receipt that counts for task `taskId`: that task, outcome "delivered",
// exactly one charged unit.
[[nodiscard]] bool isCountingLookupReceipt(const LookupReceipt& receipt, std::string_view taskId) noexcept;

// Both throw JsonDecodeError; they check presence and types only.
[[nodiscard]] LookupDelivery decodeLookupDelivery(const nlohmann::json& json);
[[nodiscard]] LookupReceipt decodeLookupReceipt(const nlohmann::json& json);

} // namespace velmora

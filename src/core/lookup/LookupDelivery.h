#pragma once

#include <cstdint>
#include <string>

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

// Both throw JsonDecodeError; they check presence and types only.
[[nodiscard]] LookupDelivery decodeLookupDelivery(const nlohmann::json& json);
[[nodiscard]] LookupReceipt decodeLookupReceipt(const nlohmann::json& json);

} // namespace velmora

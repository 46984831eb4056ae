#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lookup/LookupDelivery.h"

namespace velmora {

// The body of creating a lookup (POST "v1/lookups"). Nothing in it is checked before
// sending; a resent creation carries the same task identifier.
struct LookupRequest {
    std::string id = {}; // the client-made task identifier
    std::string word = {};
    std::string context = {}; // the word's sentence

    bool operator==(const LookupRequest&) const = default;
};

inline constexpr std::size_t kMaxLookupTextCharacters = 5'000;
inline constexpr std::size_t kMaxLookupPhoneticCharacters = 100;

// {"id","word","context"}.
[[nodiscard]] nlohmann::json encodeLookupRequest(const LookupRequest& request);

// The reply of createLookup, checked in order: it decodes; `taskId` echoes the request;
// `attempt` is at least 1; `deliveryId` is a UUID; `result.word` is exactly the word sent;
// meaning and translation are not empty; meaning and translation have at most 5000
// characters, the phonetic at most 100 and the basic meaning at most 5000 when present;
// `policyVersion` is exactly "context-v1". Throws JsonDecodeError or ServiceCheckError
// (invalidResponse).
[[nodiscard]] LookupDelivery decodeLookupCreation(const nlohmann::json& json, const LookupRequest& request);

// {"deliveryId"}: the body of confirming a delivery (POST "v1/lookups/<id>/ack"); the
// delivery identifier is sent unchecked.
[[nodiscard]] nlohmann::json encodeLookupConfirmation(std::string_view deliveryId);

// The reply of confirmLookup: it decodes and counts for `taskId`. Throws JsonDecodeError
// or ServiceCheckError (invalidResponse).
[[nodiscard]] LookupReceipt decodeLookupConfirmation(const nlohmann::json& json, std::string_view taskId);

// The reply of lookupReceipt (GET "v1/tasks/<id>" read as {"state", "receipt"?}): throws
// JsonDecodeError when it does not decode, and otherwise gives the receipt only when the
// state is "delivered" and the receipt counts for `taskId`; a disagreeing reply is no
// receipt, not an error.
[[nodiscard]] std::optional<LookupReceipt> decodeLookupReceiptReply(
    const nlohmann::json& json, std::string_view taskId);

} // namespace velmora

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "service/VoiceReceipt.h"

namespace velmora {

// A voice task as the service reports it (GET "v1/tasks/<id>").
struct ConsumerTaskStatus {
    std::string id = {};
    std::string state = {}; // "delivered": the session may take the receipt
    std::int64_t attempt = 0;
    std::optional<VoiceReceipt> receipt = {};

    bool operator==(const ConsumerTaskStatus&) const = default;
};

// The reply of taskStatus: decoding is its only check; what a delivered status with a
// receipt for another task is worth is the caller's decision. Throws JsonDecodeError.
[[nodiscard]] ConsumerTaskStatus decodeConsumerTaskStatus(const nlohmann::json& json);

} // namespace velmora

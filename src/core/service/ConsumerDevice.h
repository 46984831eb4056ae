#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// One computer signed in to the account.
struct ConsumerDevice {
    std::string id = {}; // what signing the device out sends
    std::string name = {};
    std::int64_t expiresAt = 0; // the end of its session, milliseconds since 1970
    std::optional<bool> current = {}; // this computer; absent is not the same as false

    bool operator==(const ConsumerDevice&) const = default;
};

// Throws JsonDecodeError.
[[nodiscard]] ConsumerDevice decodeConsumerDevice(const nlohmann::json& json);

// The reply of devices, {"items": [device...]}: the devices in the service's order.
// Decoding is its only check. Throws JsonDecodeError.
[[nodiscard]] std::vector<ConsumerDevice> decodeDeviceList(const nlohmann::json& json);

} // namespace velmora

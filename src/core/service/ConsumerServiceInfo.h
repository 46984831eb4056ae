#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// What the service offers (GET "v1/service-info"), read before and after sign-in.
struct ConsumerServiceInfo {
    struct Capabilities {
        bool smsLogin = false;
        bool registration = false;
        std::optional<bool> demoLogin = {}; // absent counts as false for every reader
        std::optional<bool> translate = {};
        std::optional<bool> dictionary = {};

        bool operator==(const Capabilities&) const = default;
    };

    // The newest client build on offer; checked by the updater, not here.
    struct LatestClient {
        std::string version = {};
        std::int64_t build = 0;
        std::string downloadUrl = {};
        std::optional<std::string> sha256 = {};

        bool operator==(const LatestClient&) const = default;
    };

    struct Program {
        std::int64_t trialDays = 0;
        std::int64_t referralBonusDays = 0;

        bool operator==(const Program&) const = default;
    };

    Capabilities capabilities = {};
    std::optional<LatestClient> latestClient = {};
    std::optional<Program> program = {};

    bool operator==(const ConsumerServiceInfo&) const = default;
};

// The reply of serviceInfo: decoding is its only check. Throws JsonDecodeError.
[[nodiscard]] ConsumerServiceInfo decodeConsumerServiceInfo(const nlohmann::json& json);

} // namespace velmora

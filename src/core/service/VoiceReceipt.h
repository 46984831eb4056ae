#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// The usage receipt of a voice task, from the voice stream and from the task status.
// Reading checks only presence and types; whether a receipt is acceptable is decided
// by whoever reads it (the stream's protocol state, the session's receipt fallback).
struct VoiceReceipt {
    std::string taskId = {};
    std::string outcome = {};
    std::int64_t chargedUnits = 0; // quota charged for the task
    std::int64_t rawUnits = 0; // units counted
    std::optional<std::int64_t> attempt = {};

    bool operator==(const VoiceReceipt&) const = default;
};

// Throws JsonDecodeError.
[[nodiscard]] VoiceReceipt decodeVoiceReceipt(const nlohmann::json& json);

} // namespace velmora

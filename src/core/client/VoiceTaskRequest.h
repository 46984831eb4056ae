#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice/VoiceMode.h"

namespace velmora {

// The body of creating a voice task (POST "v1/voice/tasks").
struct VoiceTaskRequest {
    std::string id = {}; // client-made; sent unchanged, not put through the identifier rule
    VoiceMode mode = VoiceMode::smart;
    std::vector<std::string> vocabulary = {}; // the user's words; cleaned again when encoded
    std::string language = {}; // the spoken language

    bool operator==(const VoiceTaskRequest&) const = default;
};

// The language most users speak; the service assumes it when none is sent.
inline constexpr std::string_view kDefaultVoiceLanguage = "zh";

// {"id","mode"[,"vocabulary"][,"language"]}: "vocabulary" is the list cleaned by
// CommonVocabulary::cleaned and is left out when that is empty; "language" is left out
// when it is exactly "zh", and any other language, the empty one included, is sent unchanged.
[[nodiscard]] nlohmann::json encodeVoiceTaskRequest(const VoiceTaskRequest& request);

// The body of a finished dictation's metrics (POST "v1/tasks/<id>/metrics").
struct VoiceMetricsReport {
    std::int64_t attempt = 0;
    std::string insertion = {}; // "confirmed", "pending" or "copy"
    std::string interaction = {}; // "practice" or "crossApp"
    std::optional<std::int64_t> stopToResultMs = {};

    bool operator==(const VoiceMetricsReport&) const = default;
};

// {"attempt","insertion","interaction"[,"stopToResultMs"]}: the time is left out when not known.
[[nodiscard]] nlohmann::json encodeVoiceMetricsReport(const VoiceMetricsReport& report);

} // namespace velmora

#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

// The body of the translation box's request (POST "v1/translate"), sent unchanged.
struct TranslationRequest {
    std::string text = {};
    std::string from = {}; // source language code
    std::string to = {}; // target language code

    bool operator==(const TranslationRequest&) const = default;
};

inline constexpr std::size_t kMaxTranslationCharacters = 20'000;

// {"text","from","to"}.
[[nodiscard]] nlohmann::json encodeTranslationRequest(const TranslationRequest& request);

// The reply {"text","from","to"}: it decodes, echoes both language codes exactly, and its
// text has 1 to 20000 characters. Returns the translated text. Throws JsonDecodeError or
// ServiceCheckError (invalidResponse).
[[nodiscard]] std::string decodeTranslation(const nlohmann::json& json, const TranslationRequest& request);

} // namespace velmora

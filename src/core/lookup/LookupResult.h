#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

// The service's explanation of a word in its sentence, possibly enriched from the local
// dictionary. Read from the service and written for the page.
struct LookupResult {
    std::string word = {};
    std::optional<std::string> phonetic = {};
    std::optional<std::string> basicMeaning = {};
    std::string meaning = {}; // the meaning of the word in this sentence
    std::string translation = {}; // the translation of the sentence

    bool operator==(const LookupResult&) const = default;
};

// Throws JsonDecodeError.
[[nodiscard]] LookupResult decodeLookupResult(const nlohmann::json& json);
// An absent phonetic or basic meaning is left out, never written as null.
[[nodiscard]] nlohmann::json lookupResultJson(const LookupResult& result);

} // namespace velmora

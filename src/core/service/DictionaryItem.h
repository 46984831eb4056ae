#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// One answer of the dictionary search. The limits are the dictionary reply's checks.
struct DictionaryItem {
    std::string word = {}; // 1 to 60 characters
    std::string phonetic = {}; // at most 100, may be empty
    std::string meaning = {}; // 1 to 200
    std::string sentence = {}; // an example sentence, at most 300, may be empty
    std::string translation = {}; // of the sentence, at most 300, may be empty

    bool operator==(const DictionaryItem&) const = default;
};

inline constexpr std::size_t kMaxDictionaryItems = 3;

// Throws JsonDecodeError; checks presence and types only.
[[nodiscard]] DictionaryItem decodeDictionaryItem(const nlohmann::json& json);

// {"query"}: the body of the dictionary search (POST "v1/dictionary").
[[nodiscard]] nlohmann::json encodeDictionaryQuery(std::string_view query);

// The reply {"query","items"}: it decodes, "query" echoes the query exactly, at most 3
// items, and every item keeps the limits above; one bad item refuses the whole reply.
// Returns the items in the service's order, possibly none. Throws JsonDecodeError or
// ServiceCheckError (invalidResponse).
[[nodiscard]] std::vector<DictionaryItem> decodeDictionaryReply(const nlohmann::json& json, std::string_view query);

} // namespace velmora

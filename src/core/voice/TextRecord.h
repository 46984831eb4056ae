#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// What produced a text. The raw value is its JSON form.
enum class TextRecordKind { voice, lookup };

// Exactly "voice" or "lookup": case-sensitive and untrimmed, anything else is nothing.
[[nodiscard]] std::optional<TextRecordKind> textRecordKindFromRawValue(std::string_view raw) noexcept;
[[nodiscard]] std::string_view rawValue(TextRecordKind kind) noexcept;

// One finished text, a plain value: every holder owns its own copy, so setting
// `insertionStatus` on one copy changes no other. Two records are equal when every
// field is.
struct TextRecord {
    std::string id; // canonical upper-case UUID; a voice result's equals its task's
    std::int64_t createdAt = 0; // when the text was produced, milliseconds since 1970
    std::string original; // as recognised, before tidying
    std::string result; // the text to use (tidied in the smart mode)
    std::optional<TextRecordKind> kind = {};
    std::optional<std::int64_t> seconds = {}; // the recording's whole seconds
    std::optional<std::string> insertionStatus = {}; // written by the application model

    bool operator==(const TextRecord&) const = default;
};

// {"id","createdAt","original","result","kind","seconds","insertionStatus"} in this order;
// absent optionals are left out. "createdAt" is the integer milliseconds since 1970.
[[nodiscard]] std::string encodeTextRecord(const TextRecord& record);

// Strict: the first four keys are required with their exact types, "id" a UUID (kept in
// upper case), the optional three read as absent when missing or null, and an unknown
// "kind" fails. Throws JsonDecodeError naming the key.
[[nodiscard]] TextRecord decodeTextRecord(const nlohmann::json& json);

} // namespace velmora

#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::bridge {

// Reading an action's arguments from a message body (a JSON object). A key that is
// missing, null or of another type reads as missing; Bool and Int never stand for each
// other.

// A string; with `maxCharacters`, at most that many characters (extended grapheme
// clusters: "é" written with a combining accent counts once).
[[nodiscard]] std::optional<std::string> stringArgument(
    const nlohmann::json& body, std::string_view key, std::optional<std::size_t> maxCharacters = std::nullopt);
// A whole number within 64 bits, written as an integer or as a whole floating number
// ("3" or "3.0"); a fraction, or a value beyond 64 bits, is missing (never cast).
[[nodiscard]] std::optional<std::int64_t> intArgument(const nlohmann::json& body, std::string_view key);
// Any finite number.
[[nodiscard]] std::optional<double> doubleArgument(const nlohmann::json& body, std::string_view key);
[[nodiscard]] std::optional<bool> boolArgument(const nlohmann::json& body, std::string_view key);

// The feedback text as it is sent: White_Space (U+3000 too) and line breaks trimmed from
// both ends; nothing when its length is outside 5 to 500 characters.
[[nodiscard]] std::optional<std::string> feedbackDescription(std::string_view description);

} // namespace velmora::bridge

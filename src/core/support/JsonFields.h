#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// The one error of strict decoding. Its text names the record and the key, for the log;
// it never reaches the user.
class JsonDecodeError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kMaxJsonDepth = 64;

// Parses text as JSON without exceptions from the parser. Throws JsonDecodeError for text
// that is not JSON or nests deeper than `maxDepth` arrays and objects.
[[nodiscard]] nlohmann::json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown over.
[[nodiscard]] std::string encodeJson(const nlohmann::json& value);

// Strict reads of one JSON object. Required members must be present, not null, and of the
// exact type; optional members that are missing or null read as absent, and present ones
// must have the exact type. Integers refuse fractions, exponents ("1e3", "1.0") and values
// outside 64-bit signed range. Unknown keys are ignored. Every failure throws
// JsonDecodeError naming the record and the key.
class JsonFields {
public:
    // Throws unless `json` is an object.
    JsonFields(const nlohmann::json& json, std::string_view record);

    [[nodiscard]] bool has(std::string_view key) const; // present and not null

    [[nodiscard]] std::string string(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> optionalString(std::string_view key) const;
    [[nodiscard]] std::int64_t int64(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInt64(std::string_view key) const;
    [[nodiscard]] double number(std::string_view key) const; // an integer or a fraction
    [[nodiscard]] std::optional<double> optionalNumber(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(std::string_view key) const;
    [[nodiscard]] const nlohmann::json& object(std::string_view key) const;
    [[nodiscard]] const nlohmann::json* optionalObject(std::string_view key) const;
    [[nodiscard]] const nlohmann::json& array(std::string_view key) const;
    [[nodiscard]] const nlohmann::json* optionalArray(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> stringArray(std::string_view key) const;

    [[nodiscard]] const nlohmann::json& json() const noexcept { return m_json; }
    [[nodiscard]] const std::string& record() const noexcept { return m_record; }

    // An error naming this record and `key`.
    [[nodiscard]] JsonDecodeError error(std::string_view key, std::string_view problem) const;

private:
    [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
    [[nodiscard]] const nlohmann::json& require(std::string_view key) const;

    const nlohmann::json& m_json;
    std::string m_record;
};

// Strict reads of single values, for array elements.
[[nodiscard]] std::string jsonString(const nlohmann::json& value, std::string_view what);
[[nodiscard]] std::int64_t jsonInt64(const nlohmann::json& value, std::string_view what);

// Builds an object for encoding; absent optionals are left out, never written as null.
class JsonObject {
public:
    template <typename T> JsonObject& set(std::string_view key, T&& value)
    {
        m_json[std::string{key}] = std::forward<T>(value);
        return *this;
    }

    template <typename T> JsonObject& setOptional(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            m_json[std::string{key}] = *value;
        return *this;
    }

    [[nodiscard]] const nlohmann::json& json() const& noexcept { return m_json; }
    [[nodiscard]] nlohmann::json json() && noexcept { return std::move(m_json); }
    [[nodiscard]] std::string encode() const { return encodeJson(m_json); }

private:
    nlohmann::json m_json = nlohmann::json::object();
};

} // namespace velmora

/*
 * Reads typed values out of a JSON body: `find` narrows a key to a value that is present and not
 * null, then each reader accepts only its own JSON type. Every refusal is an empty optional, so a
 * caller can't tell a missing key from a wrong type or a value out of range.
 */
#include "PageArguments.h"

#include "support/Unicode.h"

#include <cmath>

namespace velmora::bridge {

namespace {

// The pointer leads into `body`, so it holds only while `body` lives unchanged.
const nlohmann::json* find(const nlohmann::json& body, std::string_view key)
{
    if (!body.is_object())
        return nullptr;
    const auto found = body.find(key);
    if (found == body.end() || found->is_null())
        return nullptr;
    return &*found;
}

} // namespace

std::optional<std::string> stringArgument(
    const nlohmann::json& body, std::string_view key, std::optional<std::size_t> maxCharacters)
{
    const auto* value = find(body, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // Text over the limit is refused whole, not cut; exactly the limit passes.
    if (maxCharacters && graphemeCount(text) > *maxCharacters)
        return std::nullopt;
    return text;
}

std::optional<std::int64_t> intArgument(const nlohmann::json& body, std::string_view key)
{
    const auto* value = find(body, key);
    if (!value)
        return std::nullopt;
    // `is_number_integer` is also true for unsigned values, so the second test leaves only the
    // signed ones here.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        // nlohmann keeps non-negative integers unsigned: above INT64_MAX is out of range.
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // [-2^63, 2^63): both bounds are exact doubles, so the cast below is defined.
        constexpr double kLimit = 9223372036854775808.0;
        // 3.0 passes, 3.5 fails the `trunc` test, and 2^63 fails the upper bound.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -kLimit || number >= kLimit)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<double> doubleArgument(const nlohmann::json& body, std::string_view key)
{
    const auto* value = find(body, key);
    // `is_number` covers integers too, so 3 reads as 3.0.
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<bool> boolArgument(const nlohmann::json& body, std::string_view key)
{
    const auto* value = find(body, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> feedbackDescription(std::string_view description)
{
    auto trimmed = trimWhiteSpace(description);
    const auto length = graphemeCount(trimmed);
    // Counted after trimming: four letters padded with spaces are still too short.
    if (length < 5 || length > 500)
        return std::nullopt;
    return trimmed;
}

} // namespace velmora::bridge

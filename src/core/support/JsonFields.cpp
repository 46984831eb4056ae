/*
 * Parses JSON text under a nesting limit, encodes it, and reads typed values out of one object,
 * throwing JsonDecodeError for input that does not fit. The JsonFields getters share find, which
 * treats a missing key and a null value alike; required getters add a throw through require,
 * optional ones return an empty result. A JsonFields only refers to its JSON, as do the results of
 * the object and array getters, so that JSON must outlive them and stay unchanged meanwhile.
 */
#include "support/JsonFields.h"

#include <limits>

namespace velmora {

namespace {

// Counts nesting outside strings before parsing, so a hostile reply can neither exhaust
// the stack nor make us build a huge tree.
bool exceedsDepth(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    // Without this flag the escaped quote in "a\"[" would end the string and the bracket after it
    // would count as nesting.
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escape covers one character, so after a doubled backslash the next quote closes
            // the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // The limit is on open brackets, not on their total: "[[],[]]" peaks at 2 and passes a
            // limit of 2, while "[[[" exceeds it at the third.
            if (++depth > maxDepth)
                return true;
            break;
        case ']':
        case '}':
            // Unmatched closers can take the count below zero; the parser rejects such text at the
            // first of them.
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// The library's type_name() says just "number" for every numeric type; fractions and unsigned
// integers get their own words so that a message about a wrong number is clear.
std::string typeName(const nlohmann::json& value)
{
    if (value.is_number_float())
        return "fraction";
    if (value.is_number_unsigned())
        return "unsigned integer";
    return value.type_name();
}

} // namespace

nlohmann::json parseJson(std::string_view text, int maxDepth)
{
    // Has to precede the parse, which would already build the nested tree.
    if (exceedsDepth(text, maxDepth))
        throw JsonDecodeError{"JSON nests deeper than " + std::to_string(maxDepth)};
    // With exceptions off, a syntax error comes back as a discarded value, which is tested next.
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        throw JsonDecodeError{"not JSON"};
    return parsed;
}

std::string encodeJson(const nlohmann::json& value)
{
    // The -1 keeps the text on one line, and false leaves non-ASCII characters as UTF-8. The
    // replace handler substitutes U+FFFD where the default one would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `what` leads the message: a 5 under "taskId" reads "VoiceReceipt.taskId: expected a string,
// found unsigned integer".
std::string jsonString(const nlohmann::json& value, std::string_view what)
{
    if (!value.is_string())
        throw JsonDecodeError{std::string{what} + ": expected a string, found " + typeName(value)};
    return value.get<std::string>();
}

std::int64_t jsonInt64(const nlohmann::json& value, std::string_view what)
{
    // nlohmann keeps non-negative integers as unsigned; "1.0" and "1e3" parse as floats.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // 9223372036854775807 passes and 9223372036854775808 throws; a bare cast would make the
        // latter negative.
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsignedValue);
        throw JsonDecodeError{std::string{what} + ": integer out of range"};
    }
    // Integers too big for 64 bits also end here, because the library parses them as floating
    // point.
    throw JsonDecodeError{std::string{what} + ": expected an integer, found " + typeName(value)};
}

JsonFields::JsonFields(const nlohmann::json& json, std::string_view record) : m_json(json), m_record(record)
{
    if (!json.is_object())
        throw JsonDecodeError{m_record + ": expected an object, found " + typeName(json)};
}

// Returns the error instead of throwing it, so that callers write the throw themselves and can add
// their own problem text.
JsonDecodeError JsonFields::error(std::string_view key, std::string_view problem) const
{
    return JsonDecodeError{m_record + "." + std::string{key} + ": " + std::string{problem}};
}

const nlohmann::json* JsonFields::find(std::string_view key) const
{
    // Unlike operator[], find never inserts the key.
    const auto found = m_json.find(key);
    // The end test comes first, since is_null would dereference the iterator.
    if (found == m_json.end() || found->is_null())
        return nullptr;
    return &*found;
}

const nlohmann::json& JsonFields::require(std::string_view key) const
{
    const auto* value = find(key);
    if (!value)
        throw error(key, "missing");
    return *value;
}

bool JsonFields::has(std::string_view key) const
{
    return find(key) != nullptr;
}

std::string JsonFields::string(std::string_view key) const
{
    return jsonString(require(key), m_record + "." + std::string{key});
}

std::optional<std::string> JsonFields::optionalString(std::string_view key) const
{
    // Only absence gives an empty result; a present value of another type throws in jsonString.
    if (const auto* value = find(key))
        return jsonString(*value, m_record + "." + std::string{key});
    return std::nullopt;
}

std::int64_t JsonFields::int64(std::string_view key) const
{
    return jsonInt64(require(key), m_record + "." + std::string{key});
}

std::optional<std::int64_t> JsonFields::optionalInt64(std::string_view key) const
{
    if (const auto* value = find(key))
        return jsonInt64(*value, m_record + "." + std::string{key});
    return std::nullopt;
}

double JsonFields::number(std::string_view key) const
{
    const auto& value = require(key);
    // Integers count as numbers, so 3 reads as 3.0; beyond 2^53 the conversion to double may
    // round.
    if (!value.is_number())
        throw error(key, "expected a number, found " + typeName(value));
    return value.get<double>();
}

std::optional<double> JsonFields::optionalNumber(std::string_view key) const
{
    // Once the key is known to be present, number can fail only on the type.
    if (!has(key))
        return std::nullopt;
    return number(key);
}

bool JsonFields::boolean(std::string_view key) const
{
    const auto& value = require(key);
    if (!value.is_boolean())
        throw error(key, "expected a boolean, found " + typeName(value));
    return value.get<bool>();
}

std::optional<bool> JsonFields::optionalBoolean(std::string_view key) const
{
    if (!has(key))
        return std::nullopt;
    return boolean(key);
}

// The reference points into the JSON given to the constructor; nothing is copied.
const nlohmann::json& JsonFields::object(std::string_view key) const
{
    const auto& value = require(key);
    if (!value.is_object())
        throw error(key, "expected an object, found " + typeName(value));
    return value;
}

const nlohmann::json* JsonFields::optionalObject(std::string_view key) const
{
    // A null pointer means absent or null in the JSON, never a wrong type, which throws in object.
    return has(key) ? &object(key) : nullptr;
}

const nlohmann::json& JsonFields::array(std::string_view key) const
{
    const auto& value = require(key);
    if (!value.is_array())
        throw error(key, "expected an array, found " + typeName(value));
    return value;
}

const nlohmann::json* JsonFields::optionalArray(std::string_view key) const
{
    return has(key) ? &array(key) : nullptr;
}

// An empty array gives an empty vector, while a missing or null one throws in array.
std::vector<std::string> JsonFields::stringArray(std::string_view key) const
{
    std::vector<std::string> strings;
    const auto what = m_record + "." + std::string{key} + "[]";
    // Elements skip find, so a null element is a type error, not an absent value. The message
    // names the list with "[]" but not the position.
    for (const auto& element : array(key))
        strings.push_back(jsonString(element, what));
    return strings;
}

} // namespace velmora

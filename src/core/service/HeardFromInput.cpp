/*
 * Reduces a JSON value to one of a fixed list of choices or to an empty string; the reference
 * overload forwards to the pointer one, so both follow one rule.
 */
#include "service/HeardFromInput.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velmora::HeardFromInput {

std::string clean(const nlohmann::json* value)
{
    if (!value || !value->is_string())
        return {};
    // get_ref throws when the type does not match, so the string test has to come first.
    const auto& text = value->get_ref<const std::string&>();
    const bool known = std::find(kChoices.begin(), kChoices.end(), text) != kChoices.end();
    return known ? text : std::string{};
}

std::string clean(const nlohmann::json& value)
{
    return clean(&value);
}

} // namespace velmora::HeardFromInput

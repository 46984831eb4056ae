#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora::HeardFromInput {

// The accepted answers to "where did you hear of us", matched exactly (case-sensitive).
inline constexpr std::array<std::string_view, 8> kChoices{
    "xiaohongshu", "jike", "zhihu", "bilibili", "v2ex", "sspai", "friend", "other"};

// The page's "heardFrom" value when it is a string among the choices, else "" (no answer):
// for a missing value (nullptr), null, a number, or any other string. No trimming, no
// case folding.
[[nodiscard]] std::string clean(const nlohmann::json* value);
[[nodiscard]] std::string clean(const nlohmann::json& value);

} // namespace velmora::HeardFromInput

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::InviteCodeInput {

inline constexpr std::size_t kMaxCharacters = 12;

// The invite code typed on the registration form, normalised: full-width forms made
// half-width, upper-cased (root locale), blanks and line breaks, "-", "－" and "—" removed
// wherever they stand. Returns 0 to 12 characters of A-Z and 0-9 (the empty code is a
// valid answer), or nothing when what remains cannot be an invite code.
[[nodiscard]] std::optional<std::string> clean(std::string_view text);

} // namespace velmora::InviteCodeInput

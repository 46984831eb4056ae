#pragma once

#include <string_view>

namespace velmora {

// The result of pasting dictated text into the field it was captured from.
enum class InsertionOutcome {
    verified, // pasted, and the field was seen to hold the text
    attempted, // pasted, but not confirmed
    changed, // not pasted: the user moved away from the field or changed it
    unavailable, // not pasted: the key events could not be made
};

// The short label shown as the insertion status.
[[nodiscard]] std::string_view status(InsertionOutcome outcome) noexcept;
// The sentence shown to the user.
[[nodiscard]] std::string_view notice(InsertionOutcome outcome) noexcept;

} // namespace velmora

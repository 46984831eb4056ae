#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "support/Unicode.h"

namespace velmora {

// Every match of `PointedWord::wordPattern` in a text, in order, in UTF-16 units.
[[nodiscard]] std::vector<Utf16Range> wordMatches(std::u16string_view text);

// Units a scan over single UTF-16 units may stop at.
[[nodiscard]] inline bool isSurrogateUnit(char16_t unit) noexcept
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}
[[nodiscard]] inline bool isHighSurrogateUnit(char16_t unit) noexcept
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
[[nodiscard]] inline bool isLowSurrogateUnit(char16_t unit) noexcept
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point index of a UTF-16 position, and back (nothing past the end).
[[nodiscard]] std::size_t codePointIndex(std::u16string_view text, std::size_t utf16Position) noexcept;
[[nodiscard]] std::optional<std::size_t> utf16Position(std::u16string_view text, std::size_t codePointIndex) noexcept;

} // namespace velmora

/*
 * Checks a field's text and selection once, when the guard is made; the later comparisons and the
 * expected paste result rest on those checked values. Selections count code points while the text
 * is edited as UTF-16, so offsets are converted first. Texts are compared by canonical
 * equivalence, selections by exact numbers.
 */
#include "insertion/InsertionGuard.h"

#include "support/Unicode.h"

namespace velmora {

std::optional<InsertionGuard> InsertionGuard::make(std::string original, std::int64_t location, std::int64_t length)
{
    // A UTF-16 unit takes at most 3 UTF-8 bytes (a pair of them 4), so a long text is
    // refused before it is converted.
    if (original.size() > static_cast<std::size_t>(3 * kMaxUtf16Length))
        return std::nullopt;
    const auto units = toUtf16(original);
    if (static_cast<std::int64_t>(units.size()) > kMaxUtf16Length)
        return std::nullopt;
    const auto characters = static_cast<std::int64_t>(codePointCount(units));
    // Subtracting instead of adding keeps huge arguments from overflowing, and bounds the sum
    // `inserting` forms later. With 5 characters, (5, 0) passes and (4, 2) fails, since 2 > 5 - 4.
    if (location < 0 || length < 0 || location > characters || length > characters - location)
        return std::nullopt;
    return InsertionGuard{std::move(original), location, length};
}

std::string InsertionGuard::inserting(std::string_view text) const
{
    auto units = toUtf16(m_original);
    const auto from = utf16Offset(units, static_cast<std::size_t>(m_location));
    const auto to = utf16Offset(units, static_cast<std::size_t>(m_location + m_length));
    units.replace(from, to - from, toUtf16(text));
    return toUtf8(units);
}

bool InsertionGuard::isUnchanged(std::string_view text, std::int64_t location, std::int64_t length) const
{
    return location == m_location && length == m_length && canonicallyEqual(text, std::string_view{m_original});
}

bool InsertionGuard::operator==(const InsertionGuard& other) const
{
    return m_location == other.m_location && m_length == other.m_length
        && canonicallyEqual(std::string_view{m_original}, std::string_view{other.m_original});
}

} // namespace velmora

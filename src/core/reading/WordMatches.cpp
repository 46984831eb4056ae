/*
 * Finds words with an ICU regular expression and converts between UTF-16 positions and code point
 * indices. Both conversions count a surrogate pair as one code point and a lone surrogate as one
 * as well, so they agree on malformed text.
 */
#include "reading/WordMatches.h"

#include <memory>
#include <optional>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "reading/PointedWord.h"

namespace velmora {

std::vector<Utf16Range> wordMatches(std::u16string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern{
        false, PointedWord::wordPattern.data(), static_cast<int32_t>(PointedWord::wordPattern.size())};
    const std::unique_ptr<icu::RegexPattern> compiled{icu::RegexPattern::compile(pattern, 0, status)};
    if (U_FAILURE(status))
        return {};
    // ICU aliases these characters without copying, and the matcher refers to this string, so both
    // must outlive the matcher.
    const icu::UnicodeString subject{false, text.data(), static_cast<int32_t>(text.size())};
    const std::unique_ptr<icu::RegexMatcher> matcher{compiled->matcher(subject, status)};
    if (U_FAILURE(status))
        return {};
    std::vector<Utf16Range> matches;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const auto start = matcher->start(status);
        const auto end = matcher->end(status);
        if (U_FAILURE(status))
            break;
        // ICU reports an end, the range stores a length: a match from 4 to 9 becomes {4, 5}.
        matches.push_back(Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
    }
    return matches;
}

std::size_t codePointIndex(std::u16string_view text, std::size_t utf16Position) noexcept
{
    std::size_t index = 0;
    // With one pair after a single letter, positions 2 (inside the pair) and 3 (after it) both
    // give 2.
    for (std::size_t i = 0; i < utf16Position && i < text.size(); ++i) {
        // The second half of a pair adds no code point.
        if (!(isLowSurrogateUnit(text[i]) && i > 0 && isHighSurrogateUnit(text[i - 1])))
            ++index;
    }
    return index;
}

std::optional<std::size_t> utf16Position(std::u16string_view text, std::size_t codePointIndex) noexcept
{
    std::size_t position = 0;
    for (std::size_t n = 0; n < codePointIndex; ++n) {
        // Tested before each step, so an index equal to the code point count still gives
        // text.size().
        if (position >= text.size())
            return std::nullopt;
        const bool pair = isHighSurrogateUnit(text[position]) && position + 1 < text.size()
            && isLowSurrogateUnit(text[position + 1]);
        position += pair ? 2 : 1;
    }
    return position;
}

} // namespace velmora

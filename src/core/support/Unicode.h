#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Unicode on ICU. Text is UTF-8 in std::string and UTF-16 in std::u16string; malformed input
// (bad UTF-8, lone surrogates) becomes U+FFFD and never crashes.

[[nodiscard]] std::u16string toUtf16(std::string_view utf8);
[[nodiscard]] std::string toUtf8(std::u16string_view utf16);
[[nodiscard]] std::size_t utf16Length(std::string_view utf8);
// Code points (characters, as the desktop's accessibility counts them) of a UTF-16 text,
// and the UTF-16 position after the first `codePoints` of them (its size when it has fewer).
[[nodiscard]] std::size_t codePointCount(std::u16string_view utf16) noexcept;
[[nodiscard]] std::size_t utf16Offset(std::u16string_view utf16, std::size_t codePoints) noexcept;

// User-perceived characters (extended grapheme clusters).
[[nodiscard]] std::size_t graphemeCount(std::string_view utf8);
// At most `count` grapheme clusters starting at cluster `start`.
[[nodiscard]] std::string graphemeSlice(std::string_view utf8, std::size_t start, std::size_t count);
[[nodiscard]] inline std::string graphemePrefix(std::string_view utf8, std::size_t count)
{
    return graphemeSlice(utf8, 0, count);
}

// True for a code point with the White_Space property.
[[nodiscard]] bool isWhiteSpace(char32_t codePoint) noexcept;
// Removes White_Space code points from both ends.
[[nodiscard]] std::string trimWhiteSpace(std::string_view utf8);

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values
// beyond U+10FFFF.
[[nodiscard]] bool isValidUtf8(std::string_view utf8) noexcept;

// Canonical equivalence, the way text compares for a reader: a precomposed "é" equals
// "e" followed by U+0301. Exact equality is checked first, so equal text costs one pass.
[[nodiscard]] bool canonicallyEqual(std::u16string_view a, std::u16string_view b);
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);
// NFC: one spelling per class of canonically equivalent texts, for keys of sets and maps.
[[nodiscard]] std::string nfcNormalized(std::string_view utf8);

// Where the grapheme clusters of a text begin, in UTF-16 code units, followed by the text's
// length: n clusters give n + 1 offsets, the first 0 (an empty text gives {0}).
[[nodiscard]] std::vector<std::size_t> graphemeBoundaries(std::u16string_view text);
// Whether a text has more than `limit` grapheme clusters. Stops counting at the first
// cluster past the limit, and answers at once for a text of at most `limit` units.
[[nodiscard]] bool hasMoreGraphemesThan(std::u16string_view text, std::size_t limit);

// General category Cc or Cf: C0/C1 controls (tab, line feed), and format characters such
// as the zero-width joiner and the byte-order mark.
[[nodiscard]] bool isControlCharacter(char32_t codePoint) noexcept;
// General category L or M: letters of every script, and the marks that combine with them.
[[nodiscard]] bool isLetter(char32_t codePoint) noexcept;
// The line breaks: U+000A to U+000D, U+0085, U+2028 and U+2029.
[[nodiscard]] bool isLineBreak(char32_t codePoint) noexcept;

// Whether any (every) code point of a text passes `test`; malformed input reads as U+FFFD.
// Every code point of an empty text passes.
[[nodiscard]] bool anyCodePoint(std::string_view utf8, bool (*test)(char32_t) noexcept);
[[nodiscard]] bool anyCodePoint(std::u16string_view utf16, bool (*test)(char32_t) noexcept);
[[nodiscard]] bool everyCodePoint(std::u16string_view utf16, bool (*test)(char32_t) noexcept);

// Case mapping in the root locale: no Turkish dotless i or other locale surprises.
[[nodiscard]] std::string lowercased(std::string_view utf8);
[[nodiscard]] std::string uppercased(std::string_view utf8);

// ICU transforms by their identifiers.
[[nodiscard]] std::string transliterate(std::string_view utf8, std::string_view transformId);
// Mandarin to Latin with tone marks ("中文" -> "zhōng wén").
[[nodiscard]] std::string hanToLatin(std::string_view utf8);
// Latin letters with marks to plain ASCII where one exists ("zhōng" -> "zhong").
[[nodiscard]] std::string latinToAscii(std::string_view utf8);
// Full-width forms to their half-width ones ("ＡＢ１" -> "AB1").
[[nodiscard]] std::string fullwidthToHalfwidth(std::string_view utf8);

// A half-open range of UTF-16 code units.
struct Utf16Range {
    std::size_t location = 0;
    std::size_t length = 0;
    [[nodiscard]] std::size_t end() const noexcept { return location + length; }
    bool operator==(const Utf16Range&) const = default;
};

// The words of a text by ICU's word break rules (root locale), in UTF-16 code units;
// spaces and punctuation between words are not words.
[[nodiscard]] std::vector<Utf16Range> wordRanges(std::u16string_view text);

} // namespace velmora

/*
 * Checks validity, canonical equality, cluster boundaries and limits, code point classes and the
 * visiting of code points, mostly through tables of cases. Text comes in as UTF-8 or UTF-16, and
 * the boundaries are offsets in UTF-16 units. Two small predicates are passed to anyCodePoint and
 * everyCodePoint to show which code points those functions really hand over.
 */
#include "support/Unicode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UnicodeTextTest, TellsWellFormedUtf8)
{
    // The row with the NUL gives its length of 3, since a string built from the pointer alone
    // would stop after the a. Of the bad rows, C0 AF is a two-byte form of the one-byte slash, ED
    // A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past the last code point.
    const struct {
        const char* why;
        std::string text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII, Chinese and an emoji", "a墨😀", true},
        {"an embedded NUL is a character", std::string{"a\0b", 3}, true},
        {"a lone continuation byte", "a\x80", false},
        {"a sequence cut short", "\xE5\xA2", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"an encoded surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
}

TEST(UnicodeTextTest, ComparesCanonicalEquivalence)
{
    // The two marks on the q sit below and above it and belong to different combining classes, so
    // normalization sorts them and either order is equal. The ligature and the full-width letter
    // match their plain forms only under compatibility normalization, so these rows fail if that
    // is used in place of NFC.
    const struct {
        const char* why;
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"identical", "墨川", "墨川", true},
        {"precomposed and decomposed", "Café", "Cafe\u0301", true},
        {"marks in either canonical order", "q\u0323\u0307", "q\u0307\u0323", true},
        {"the Ångström sign and Å", "\u212B", "\u00C5", true},
        {"case differs", "cafe", "Cafe", false},
        {"compatibility is not canonical", "ﬁ", "fi", false},
        {"full width is not canonical", "Ａ", "A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The UTF-8 overload, the UTF-16 overload and a comparison of the NFC forms must agree on
        // each row.
        EXPECT_EQ(canonicallyEqual(std::string_view{c.a}, std::string_view{c.b}), c.equal);
        // The converted strings are temporaries that last until the call has returned, so the
        // views into them stay valid.
        EXPECT_EQ(canonicallyEqual(std::u16string_view{toUtf16(c.a)}, std::u16string_view{toUtf16(c.b)}), c.equal);
        EXPECT_EQ(nfcNormalized(c.a) == nfcNormalized(c.b), c.equal);
    }
    EXPECT_EQ(nfcNormalized("Cafe\u0301"), "Café");
}

TEST(UnicodeTextTest, LocatesGraphemeClustersInUtf16)
{
    const struct {
        const char* why;
        const char* text;
        // The list starts with 0 and ends with the length of the text, so n clusters give n + 1
        // entries and the empty text gives a single 0. The family is three surrogate pairs and two
        // joiners, 3 * 2 + 2 = 8 units.
        std::vector<std::size_t> boundaries;
    } cases[] = {
        {"empty", "", {0}},
        {"Chinese, one unit each", "墨川", {0, 1, 2}},
        {"an emoji is two units", "a😀b", {0, 1, 3, 4}},
        {"a combining accent stays with its letter", "e\u0301x", {0, 2, 3}},
        {"a joined family is one cluster of eight units", "👨‍👩‍👧!", {0, 8, 9}},
        {"a line break CR LF is one cluster", "a\r\nb", {0, 1, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(graphemeBoundaries(toUtf16(c.text)), c.boundaries);
    }
}

TEST(UnicodeTextTest, TellsATextWithMoreGraphemeClustersThanALimit)
{
    const auto repeat = [](std::u16string_view piece, int times) {
        std::u16string text;
        for (int index = 0; index < times; ++index)
            text += piece;
        return text;
    };
    // The number of units alone cannot decide: an e with a combining accent, twice, is four units
    // but two clusters, and so not more than 2. The last row has 200,000 units against a limit of
    // 2,000.
    const struct {
        const char* why;
        std::u16string text;
        std::size_t limit;
        bool more;
    } cases[] = {
        {"empty", u"", 0, false},
        {"one unit over", u"abc", 2, true},
        {"exactly at the limit", u"abc", 3, false},
        {"more units than the limit, as many clusters", u"e\u0301e\u0301", 2, false},
        {"surrogate pairs count once", repeat(u"😀", 3), 3, false},
        {"surrogate pairs past the limit", repeat(u"😀", 4), 3, true},
        {"a joined family is one cluster", u"👨‍👩‍👧👨‍👩‍👧", 2, false},
        {"far past the limit", repeat(u"ab", 100'000), 2'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hasMoreGraphemesThan(c.text, c.limit), c.more);
    }
}

TEST(UnicodeTextTest, ClassifiesCodePoints)
{
    // The flags are independent. Control includes format characters such as the joiner, a newline
    // is both a control character and a line break, and U+2028 is a line break without being a
    // control character.
    const struct {
        char32_t codePoint;
        bool control;
        bool letter;
        bool lineBreak;
    } cases[] = {
        {U'a', false, true, false},
        {U'墨', false, true, false},
        {U'\u0301', false, true, false}, // a combining mark counts with the letters
        {U'7', false, false, false},
        {U' ', false, false, false},
        {U'\t', true, false, false},
        {U'\n', true, false, true},
        {U'\u0085', true, false, true},
        {U'\u200D', true, false, false}, // zero-width joiner, a format character
        {U'\uFEFF', true, false, false},
        {U'\u2028', false, false, true},
        {U'\u2029', false, false, true},
        {U'😀', false, false, false},
    };
    for (const auto& c : cases) {
        // Cast to a number because a char32_t cannot be written to a narrow stream in C++20.
        SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
        EXPECT_EQ(isControlCharacter(c.codePoint), c.control);
        EXPECT_EQ(isLetter(c.codePoint), c.letter);
        EXPECT_EQ(isLineBreak(c.codePoint), c.lineBreak);
    }
}

// True for code points that need two units in UTF-16. Half a pair is at most 0xDFFF and gives
// false, so a true result shows that the pair was joined before the predicate saw it.
bool isHighPlane(char32_t codePoint) noexcept
{
    return codePoint > 0xFFFF;
}

bool isReplacement(char32_t codePoint) noexcept
{
    return codePoint == 0xFFFD;
}

TEST(UnicodeTextTest, VisitsWholeCodePoints)
{
    EXPECT_TRUE(anyCodePoint(std::string_view{"ab😀"}, isHighPlane)) << "a pair of surrogates is one code point";
    EXPECT_TRUE(anyCodePoint(std::u16string_view{u"ab😀"}, isHighPlane));
    EXPECT_FALSE(anyCodePoint(std::string_view{"ab墨"}, isHighPlane));
    EXPECT_TRUE(anyCodePoint(std::string_view{"a\xE5\xA2"}, isReplacement)) << "ill-formed input reads as U+FFFD";
    EXPECT_TRUE(anyCodePoint(std::u16string_view{u"a\xD800"}, isReplacement)) << "a lone surrogate reads as U+FFFD";
    EXPECT_TRUE(everyCodePoint(std::u16string_view{u"😀😀"}, isHighPlane));
    EXPECT_FALSE(everyCodePoint(std::u16string_view{u"😀a"}, isHighPlane));
    // With no code point to fail the predicate, the answer for empty text is true.
    EXPECT_TRUE(everyCodePoint(std::u16string_view{}, isHighPlane));
    // Each lead is read as U+FFFD, which lies below 0x10000, so the predicate refuses it.
    EXPECT_FALSE(everyCodePoint(std::u16string_view{u"\xD83D\xD83D"}, isHighPlane)) << "two leads are no pair";
    EXPECT_EQ(toUtf8(u"a\xDE00\xD83D"), "a\uFFFD\uFFFD") << "a trail before its lead pairs with nothing";
}

} // namespace
} // namespace velmora

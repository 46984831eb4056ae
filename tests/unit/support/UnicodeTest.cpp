/*
 * Checks the helpers that count, slice, convert, trim, change case, transliterate and find words
 * in Unicode text. Many inputs give different numbers for bytes, UTF-16 units, code points and
 * grapheme clusters, so a helper that counts in the wrong unit fails.
 */
#include "support/Unicode.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UnicodeTest, CountsAndSlicesGraphemeClusters)
{
    const std::string family
        = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one cluster
    const std::string accented = "e\xCC\x81"; // e + combining acute: one cluster
    const struct {
        const char* why;
        std::string text;
        std::size_t count;
    } cases[] = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"han", "中文字", 3},
        {"zwj family", family, 1},
        {"combining mark", accented + "x", 2},
        {"crlf is one", "a\r\nb", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
    EXPECT_EQ(graphemePrefix("中文字", 2), "中文");
    // Start and length count clusters. Start 1 skips the whole family, and the length of 5 is cut
    // to the two letters that are left.
    EXPECT_EQ(graphemeSlice(family + "ab", 1, 5), "ab");
    EXPECT_EQ(graphemeSlice(accented + "xy", 0, 1), accented);
    EXPECT_EQ(graphemeSlice("abc", 5, 1), "");
}

TEST(UnicodeTest, ConvertsBetweenUtf8AndUtf16WithoutCrashingOnBrokenInput)
{
    EXPECT_EQ(toUtf16("a中😀"), u"a中😀");
    EXPECT_EQ(utf16Length("a中😀"), 4u); // the emoji is a surrogate pair
    EXPECT_EQ(toUtf8(u"a中😀"), "a中😀");
    const std::u16string loneHigh{u'a', char16_t{0xD83D}, u'b'};
    const std::u16string loneLow{char16_t{0xDE00}};
    // The literal is split before the b because a hex escape takes in every hex digit that
    // follows, so the b would become part of the escape.
    EXPECT_EQ(toUtf8(loneHigh),
        "a\xEF\xBF\xBD"
        "b");
    EXPECT_EQ(toUtf8(loneLow), "\xEF\xBF\xBD");
    EXPECT_EQ(toUtf16("a\xFF"
                      "b"),
        u"a\uFFFDb");
}

TEST(UnicodeTest, TrimsWhiteSpaceByTheUnicodeProperty)
{
    EXPECT_EQ(trimWhiteSpace(" \t\n\u3000abc d\u00A0\u2028"), "abc d"); // ideographic space, NBSP, line separator
    EXPECT_EQ(trimWhiteSpace("   "), "");
    EXPECT_EQ(trimWhiteSpace("\u200Bx"), "\u200Bx"); // zero-width space is not White_Space
}

TEST(UnicodeTest, CaseMappingUsesTheRootLocale)
{
    EXPECT_EQ(lowercased("ÀBC İ"), "àbc i̇");
    EXPECT_EQ(uppercased("straße"), "STRASSE");
}

TEST(UnicodeTest, Transforms)
{
    EXPECT_EQ(hanToLatin("中文"), "zhōng wén");
    EXPECT_EQ(latinToAscii(hanToLatin("中文")), "zhong wen");
    EXPECT_EQ(fullwidthToHalfwidth("ＡＢ１２　ｃ"), "AB12 c");
    EXPECT_THROW((void)transliterate("x", "No-Such-Transform"), std::runtime_error);
}

TEST(UnicodeTest, WordRangesAreInUtf16Units)
{
    const auto text = toUtf16("😀 hello, world");
    const auto words = wordRanges(text);
    ASSERT_EQ(words.size(), 2u);
    // The emoji takes units 0 and 1 and the space unit 2, so hello starts at 3. The comma and
    // space at 8 and 9 put world at 10. Emoji, spaces and punctuation give no range of their own.
    EXPECT_EQ(words[0], (Utf16Range{3, 5}));
    EXPECT_EQ(words[1], (Utf16Range{10, 5}));
}

} // namespace
} // namespace velmora

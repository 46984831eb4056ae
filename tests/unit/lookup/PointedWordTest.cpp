/*
 * Checks how a word and its sentence are taken from a text at a UTF-16 offset. Most tests find a
 * marker's position, hand text, offset and two edge kinds to extract, and compare the word, the
 * sentence around it and two positions: the range in the text as given, and the offset inside the
 * returned context. These two differ as soon as text is cut, trimmed or healed, so they are
 * checked separately. The last tests cover joinLines, whose text and line starts are what a caller
 * needs to build the offset for extract.
 */
#include "lookup/PointedWord.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

namespace velmora {
namespace {

// The edge kinds tell extract whether the text really begins or ends there. At a complete edge the
// text's own bound can close a sentence; at a cut edge the text may go on, so a word or sentence
// that runs into it is refused.
constexpr auto complete = TextEdge::complete;
constexpr auto cut = TextEdge::cut;

// The UTF-16 position of `needle` in `text`; the test fails when it is not there.
int positionOf(std::u16string_view text, std::u16string_view needle)
{
    const auto found = text.find(needle);
    // A non-void function cannot use ASSERT, so a miss is recorded and the code goes on: npos cast
    // to int gives -1, an offset that extract refuses.
    EXPECT_NE(found, std::u16string_view::npos) << "test text lacks its marker";
    return static_cast<int>(found);
}

std::string utf8(std::u16string_view text)
{
    std::string result;
    // Used on both sides of a comparison so that a failure prints readable text. ICU turns a lone
    // surrogate into U+FFFD here, which hides the difference between broken texts, so surrogate
    // checks must work on the UTF-16 units instead.
    icu::UnicodeString{text.data(), static_cast<int32_t>(text.size())}.toUTF8String(result);
    return result;
}

// Whether a text would come back whole from UTF-16: no surrogate stands alone.
bool isWellFormed(std::u16string_view text)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The size check comes first so that a high surrogate in last place is reported
            // without reading past the end.
            if (index + 1 == text.size() || text[index + 1] < 0xDC00 || text[index + 1] > 0xDFFF)
                return false;
            // Skips the low half of a valid pair; otherwise the next round would take it for a
            // lone surrogate and return false.
            ++index;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

TEST(PointedWordTest, CutsTheSentenceAroundTheWord)
{
    // The marker in pointAt need not be the whole word: "s fine" points at the last letter of
    // "It's", and the whole word must still come back. The first match counts, so a marker must
    // not occur earlier in its text.
    const struct {
        const char* why;
        std::u16string text;
        std::u16string pointAt;
        std::u16string word;
        std::u16string context;
    } cases[] = {
        {"an abbreviation's full stop ends nothing", u"Mr. Smith went home. He left.", u"Smith", u"Smith", u"Mr. Smith went home."},
        {"the next sentence starts after the full stop", u"Mr. Smith went home. He left.", u"left", u"left", u"He left."},
        {"'e.g.' is one abbreviation", u"We use e.g. hammers here. Next one.", u"hammers", u"hammers", u"We use e.g. hammers here."},
        {"'U.S.' is one abbreviation", u"They moved to the U.S. last year. Then left.", u"last", u"last", u"They moved to the U.S. last year."},
        {"an initial before a capital ends nothing", u"J. Smith wrote it. Then more.", u"wrote", u"wrote", u"J. Smith wrote it."},
        {"one letter before a lower-case word ends a sentence", u"plan a. then go", u"then", u"then", u"then go"},
        {"a full stop inside a number", u"Version 3.5 is out. Next.", u"Version", u"Version", u"Version 3.5 is out."},
        {"a full stop inside an address", u"Visit example.com today. Then.", u"today", u"today", u"Visit example.com today."},
        {"a full stop after digits ends a sentence", u"It ended in 2024. Then came more.", u"came", u"came", u"Then came more."},
        {"a closing quotation mark closes the full stop and stays outside", u"He said “Go.” Then he left.", u"said", u"said", u"He said “Go."},
        {"a question mark ends the sentence", u"Really? Yes it is.", u"Yes", u"Yes", u"Yes it is."},
        {"the ender is the context's last character", u"Stop it! Go now.", u"Stop", u"Stop", u"Stop it!"},
        {"a line feed ends the sentence and is trimmed", u"first line\nsecond line", u"first", u"first", u"first line"},
        {"a carriage return ends the sentence", u"one\rtwo three", u"two", u"two", u"two three"},
        {"ideographic full stop and full-width marks", u"你好。Hello there！再见？", u"there", u"there", u"Hello there！"},
        {"full-width question mark", u"Why？Because it is.", u"Because", u"Because", u"Because it is."},
        {"surrounding white space is trimmed", u"  \t Hello world  ", u"world", u"world", u"Hello world"},
        {"a hyphenated word is one word", u"a well-known fact.", u"well", u"well-known", u"a well-known fact."},
        {"a curly apostrophe joins a word", u"I don’t know.", u"don", u"don’t", u"I don’t know."},
        {"a straight apostrophe joins a word", u"It's fine.", u"s fine", u"It's", u"It's fine."},
        {"accented Latin letters are letters", u"Un café noir.", u"caf", u"café", u"Un café noir."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto offset = positionOf(c.text, c.pointAt);
        const auto found = PointedWord::extract(c.text, offset, complete, complete);
        // An ASSERT leaves the whole test, so later rows do not run after a miss; it has to stand
        // before the optional is dereferenced.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(utf8(found->word), utf8(c.word));
        EXPECT_EQ(utf8(found->context), utf8(c.context));
        // The range counts in the text as given, the offset in the context. For "left" in the
        // second row the range is {24, 4}, but the offset is 3, because the context "He left."
        // starts at unit 21.
        EXPECT_EQ(c.text.substr(found->range.location, found->range.length), found->word);
        EXPECT_EQ(found->context.substr(found->offsetInContext, found->word.size()), found->word);
    }
}

TEST(PointedWordTest, FindsTheWordFromAnyOfItsUnits)
{
    const std::u16string text = u"Say hello now.";
    const auto expected = PointedWord{.word = u"hello", .context = text, .range = {4, 5}, .offsetInContext = 4};
    // "hello" fills units 4 to 8, so the loop stops before 9, the space, which belongs to no word.
    // The range holds a location and a length, not an end.
    for (int offset = 4; offset < 9; ++offset) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(PointedWord::extract(text, offset, complete, complete), expected);
    }
}

TEST(PointedWordTest, RefusesWhatIsNoWordOrNotWhole)
{
    std::u16string longText;
    // 999 rounds of two characters give 1,998, and "bc." makes 2,001, one over the limit. Dropping
    // the first character leaves exactly 2,000, and offset 1 is then on an "a".
    for (int index = 0; index < 999; ++index)
        longText += u"a ";
    longText += u"bc."; // 2,001 characters
    const std::u16string longWord = u"A " + std::u16string(101, u'w') + u" here.";
    const std::u16string longestWord = u"A " + std::u16string(100, u'w') + u" here.";
    // These assertions take the largest accepted sizes first, so that the over-long rows in the
    // table below can be put down to the limit and not to some other trait of the text.
    ASSERT_TRUE(PointedWord::extract(longestWord, 2, complete, complete)) << "100 units is still a word";
    ASSERT_TRUE(PointedWord::extract(std::u16string_view{longText}.substr(1), 1, complete, complete))
        << "2,000 characters is still a text";
    std::u16string wideText;
    // 1,500 emoji take 3,000 units but count as 1,500 characters; with " word." the text has 1,506
    // characters in 3,006 units, so counting units would refuse it.
    for (int index = 0; index < 1'500; ++index)
        wideText += u"😀";
    wideText += u" word.";
    ASSERT_TRUE(PointedWord::extract(wideText, positionOf(wideText, u"word"), complete, complete))
        << "the limit counts characters, not units";
    // The edges default to complete, so a row names them only where a cut matters. "Read this now"
    // at offset 0 points at a whole word, but no ender comes before the cut end, so the sentence
    // may be unfinished and nothing is returned.
    const struct {
        const char* why;
        std::u16string text;
        int offset;
        TextEdge start = complete;
        TextEdge end = complete;
    } cases[] = {
        {"a letter glued to digits", u"x86 chips.", 0},
        {"a word glued to digits after it", u"See abc123 here.", 4},
        {"a word before an underscore", u"Use snake_case here.", 4},
        {"a word after an underscore", u"Use snake_case here.", 10},
        {"a trailing hyphen", u"the re- thing", 4},
        {"a hyphen before digits", u"the re-2 thing", 4},
        {"an apostrophe after the word", u"the dogs' bowls", 4},
        {"an offset on a space", u"hello world.", 5},
        {"an offset on punctuation", u"hello world.", 11},
        {"an offset at the text's end", u"hello world.", 12},
        {"a negative offset", u"hello world.", -1},
        {"no Latin letters", u"你好世界", 1},
        {"a text of 2,001 characters", longText, 0},
        {"a word of 101 units", longWord, 2},
        {"a word touching a cut start", u"hello world.", 0, cut, complete},
        {"a word touching a cut end", u"Read this now", 9, complete, cut},
        {"a sentence running into a cut end", u"Read this now", 0, complete, cut},
        {"a sentence running into a cut start", u"and then we left. More.", 9, cut, complete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(PointedWord::extract(c.text, c.offset, c.start, c.end), std::nullopt);
    }
}

TEST(PointedWordTest, CompleteEdgesMakeTheTextsStartAndEndSentenceBounds)
{
    // The full stop closes the sentence before the cut end comes into play, so the cut does no
    // harm here.
    EXPECT_EQ(PointedWord::extract(u"hello world.", 0, complete, cut),
              (PointedWord{.word = u"hello", .context = u"hello world.", .range = {0, 5}, .offsetInContext = 0}));
    // There is no ender at all; only the complete edges allow the whole text to count as one
    // sentence.
    EXPECT_EQ(PointedWord::extract(u"Read this now", 5, complete, complete),
              (PointedWord{.word = u"this", .context = u"Read this now", .range = {5, 4}, .offsetInContext = 5}));
    // A cut start is fine once a boundary is found before the word.
    EXPECT_EQ(PointedWord::extract(u"ing ends. Then more.", 10, cut, complete),
              (PointedWord{.word = u"Then", .context = u"Then more.", .range = {10, 4}, .offsetInContext = 0}));
}

TEST(PointedWordTest, ShortensALongSentenceAtWhiteSpaceAroundTheWord)
{
    std::u16string before;
    // The filler reaches 704 units before the word and 708 after it, well beyond the 300 allowed
    // on each side, so both ends must be shortened. It contains no ender, which keeps it all one
    // sentence.
    while (before.size() < 700)
        before += u"alpha beta ";
    std::u16string after;
    while (after.size() < 700)
        after += u" gamma delta";
    const std::u16string text = u"Start. " + before + u"target" + after + u". End.";
    const int wordStart = positionOf(text, u"target");
    const int wordEnd = wordStart + 6;

    const auto found = PointedWord::extract(text, wordStart + 2, complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->word, u"target");
    EXPECT_EQ(found->range, (Utf16Range{wordStart, 6}));
    // Going back from the word by its offset gives the context's place in the text. This works
    // only because no line break was healed, so the context is an unchanged slice.
    const auto contextStart = wordStart - found->offsetInContext;
    const auto contextEnd = contextStart + static_cast<int>(found->context.size());
    EXPECT_EQ(text.substr(contextStart, found->context.size()), found->context);
    // The word starts at 711, so the window may begin at 411 at the earliest. That unit lies
    // inside a "beta", which forces the start inwards to the beginning of a word.
    EXPECT_GE(contextStart, wordStart - 300);
    EXPECT_LE(contextEnd, wordEnd + 300);
    EXPECT_EQ(text[contextStart - 1], u' ') << "the window begins at a space";
    EXPECT_EQ(text[contextEnd], u' ') << "and ends just before one";
    EXPECT_NE(found->context.front(), u' ');
    EXPECT_NE(found->context.back(), u' ');
    // Two margins of 300 and the six units of the word allow 606 at most; moving to a space costs
    // only a few units on each side.
    EXPECT_GT(found->context.size(), 500u) << "the margins are used, not thrown away";
}

TEST(PointedWordTest, ALongSentenceCutNeverSplitsACharacter)
{
    // No white space near the word, only characters of two units each: a cut at a fixed
    // distance lands inside one, at the start or end, whichever the parity.
    for (const std::u16string pad : {u"", u"x"}) {
        SCOPED_TRACE(utf8(pad));
        std::u16string emoji;
        for (int index = 0; index < 400; ++index)
            emoji += u"😀";
        const std::u16string text = u"Start " + pad + emoji + u" target " + emoji + pad + u" end.";
        // Without the pad the word starts at 807, and 300 units back is 507, the second half of
        // the emoji that starts at 506.
        const int wordStart = positionOf(text, u"target");

        const auto found = PointedWord::extract(text, wordStart, complete, complete);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(isWellFormed(found->context));
        // Within 300 units the only white space is the single space on each side of the word, so
        // the window shrinks to the bare word and the offset becomes 0.
        EXPECT_EQ(found->context, u"target");
        EXPECT_EQ(found->offsetInContext, 0);
    }
}

TEST(PointedWordTest, ASentenceEdgeKeepsACharacterWithItsMarks)
{
    // Boundaries fall between whole characters, a base together with its marks. In the third row
    // the space and U+0301 form one character that is not trimmed, so they stay as units 0 and 1
    // and "Start" begins at 2.
    const struct {
        const char* why;
        std::u16string text;
        std::u16string pointAt;
        std::u16string context;
        int offsetInContext;
    } cases[] = {
        {"a mark on the previous sentence's ender stays there", u"Really?\u0301 Next words here.", u"Next",
         u"Next words here.", 0},
        {"a variation selector on the ender stays with its sentence", u"Is it ok?\uFE0F Then.", u"ok",
         u"Is it ok?\uFE0F", 6},
        {"a space carrying a mark is a character, not white space", u"End. \u0301Start here.", u"Start",
         u" \u0301Start here.", 2},
        {"CR LF ending a sentence is one character, trimmed whole", u"Two here\r\nmore words", u"Two", u"Two here", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto found = PointedWord::extract(c.text, positionOf(c.text, c.pointAt), complete, complete);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(utf8(found->context), utf8(c.context));
        EXPECT_EQ(found->offsetInContext, c.offsetInContext);
    }

    // A word that ends inside a character, at the end of a shortened window, takes the rest.
    std::u16string emoji;
    for (int index = 0; index < 400; ++index)
        emoji += u"😀";
    // U+0301 belongs to the final "t" and an emoji follows with no space between. The word leaves
    // the mark out, but the context must keep it, or its last character would be split.
    const std::u16string text = u"Start " + emoji + u" target\u0301" + emoji + u" end.";
    const auto found = PointedWord::extract(text, positionOf(text, u"target"), complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->word, u"target");
    EXPECT_EQ(found->context, u"target\u0301");
}

TEST(PointedWordTest, TrimsEveryKindOfWhiteSpaceAndLineEndAndCountsTheOffsetFromIt)
{
    for (const std::u16string space : {u"\u000B", u"\u0085", u"\u00A0", u"\u2028", u"\u3000", u"\t"}) {
        SCOPED_TRACE(utf8(space));
        // The tested character stands both before and after the sentence, so trimming is checked
        // at both ends. "word" is at unit 12 of the text but at 5 in the trimmed context.
        const std::u16string text = u"Done. " + space + u"Next word." + space;
        const auto found = PointedWord::extract(text, positionOf(text, u"word"), complete, complete);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->context, u"Next word.");
        EXPECT_EQ(found->offsetInContext, 5);
    }
}

TEST(PointedWordTest, HealsAWordBrokenAcrossLines)
{
    const std::u16string text = u"The exam-\nple is easy.";
    const auto expected =
        PointedWord{.word = u"example", .context = u"The example is easy.", .range = {4, 9}, .offsetInContext = 4};
    for (const std::u16string pointAt : {u"exam", u"ple", u"-", u"\n"}) {
        SCOPED_TRACE(utf8(pointAt));
        EXPECT_EQ(PointedWord::extract(text, positionOf(text, pointAt), complete, complete), expected);
    }

    // Spaces, tabs and CR LF around the break go too; the range covers all of it.
    const std::u16string spaced = u"The exam- \t\r\n  ple is easy.";
    // The 14 units are "exam", the hyphen, a space, a tab, CR LF, two spaces and "ple": 4 + 1 + 1
    // + 1 + 2 + 2 + 3.
    EXPECT_EQ(PointedWord::extract(spaced, positionOf(spaced, u"ple"), complete, complete),
              (PointedWord{.word = u"example", .context = u"The example is easy.", .range = {4, 14}, .offsetInContext = 4}));

    // A break before the word shifts its range back onto the text as given.
    const std::u16string twice = u"A multi-\nline and hy‐\nphen text here.";
    const auto found = PointedWord::extract(twice, positionOf(twice, u"text"), complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->context, u"A multiline and hyphen text here.");
    // Two healed breaks of two units each come before the word, so it is at 23 in the healed
    // context but at 27 in the given text, and the range must report 27.
    EXPECT_EQ(found->range, (Utf16Range{positionOf(twice, u"text"), 4}));
    EXPECT_EQ(found->context.substr(found->offsetInContext, 4), u"text");
}

TEST(PointedWordTest, LeavesBreaksThatAreNoBrokenWord)
{
    // Healing needs a letter before the hyphen and a lower-case letter after the break. When
    // either is lacking, the line feed stays and ends the sentence, so the context starts on the
    // new line.
    const std::u16string names = u"Jean-\nPaul went.";
    EXPECT_EQ(PointedWord::extract(names, positionOf(names, u"Paul"), complete, complete),
              (PointedWord{.word = u"Paul", .context = u"Paul went.", .range = {6, 4}, .offsetInContext = 0}))
        << "a capital after the break is not healed; the line feed ends a sentence";
    EXPECT_EQ(PointedWord::extract(names, 0, complete, complete), std::nullopt) << "'Jean' is glued to its hyphen";

    const std::u16string number = u"Call 555-\nnow please.";
    EXPECT_EQ(PointedWord::extract(number, positionOf(number, u"now"), complete, complete),
              (PointedWord{.word = u"now", .context = u"now please.", .range = {10, 3}, .offsetInContext = 0}))
        << "no letter before the hyphen";
}

TEST(PointedWordTest, JoinsRecognisedLines)
{
    // Each start is where a line's trimmed content begins in the joined text, in UTF-16 units:
    // "ple" begins at 8 because "The exam" has eight units once the hyphen is gone. An empty line
    // keeps its own entry, so starts and lines share their indexes. The letter outside the first
    // plane takes two units, hence the start at 2.
    const struct {
        const char* why;
        std::vector<std::u16string> lines;
        std::u16string text;
        std::vector<int> starts;
    } cases[] = {
        {"a hyphen-broken word is healed", {u"The exam-", u"  ple is here"}, u"The example is here", {0, 8}},
        {"lines are joined with a space", {u"Hello", u"World"}, u"Hello World", {0, 6}},
        {"a hyphen before a capital stays", {u"Hello-", u"World"}, u"Hello- World", {0, 7}},
        {"U+2010 is a hyphen too", {u"re‐", u"do it"}, u"redo it", {0, 2}},
        {"a hyphen after a digit stays", {u"3-", u"d"}, u"3- d", {0, 3}},
        {"a lone hyphen stays", {u"-", u"a"}, u"- a", {0, 2}},
        {"letters beyond the first plane count", {u"𝐀-", u"b"}, u"𝐀b", {0, 2}},
        {"spaces and tabs are trimmed, line ends are not", {u"\t a\n ", u" b\t"}, u"a\n b", {0, 3}},
        {"an empty line still takes a space", {u"x", u"", u"y"}, u"x  y", {0, 2, 3}},
        {"no lines", {}, u"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto joined = PointedWord::joinLines(c.lines);
        EXPECT_EQ(utf8(joined.text), utf8(c.text));
        EXPECT_EQ(joined.lineStarts, c.starts);
    }
}

TEST(PointedWordTest, JoinedLinesFeedTheExtraction)
{
    const std::vector<std::u16string> lines = {u"Recognised text with a bro-", u"ken word. Next line."};
    const auto joined = PointedWord::joinLines(lines);
    // The second line starts at 26, so this is 27, on the "e". Adding a position within the line
    // works because this line has no leading spaces to be trimmed. The hyphen is already gone, so
    // extract meets "broken" as an unbroken word.
    const int offset = joined.lineStarts[1] + 1; // on "ken" in the second line
    const auto found = PointedWord::extract(joined.text, offset, complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->word, u"broken");
    EXPECT_EQ(found->context, u"Recognised text with a broken word.");
}

} // namespace
} // namespace velmora

/*
 * Tests for picking the word at an offset out of a text, together with the sentence around it.
 * Texts go in as UTF-8 while offsets, ranges and lengths count UTF-16 units, so the helpers
 * convert between the two and tests can name a place by a marker string. A result's range indexes
 * the text as given, while offsetInContext indexes the returned context; the two differ once
 * anything before the word is dropped, trimmed or healed. Later tests cover joinLines, which makes
 * one text of recognised lines, and withMendedMarks, which corrects misread punctuation. The tests
 * share no state and can run in any order.
 */
#include "reading/PointedWord.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A complete edge is where the text really starts or stops, so a word or sentence may lean on it.
// At a cut edge the text goes on out of sight, so a word or sentence that runs into it may lack a
// part and is refused.
constexpr auto complete = TextEdge::complete;
constexpr auto cut = TextEdge::cut;

// The UTF-16 position of `needle` in `text`; the test fails when it is not there.
std::int64_t positionOf(std::string_view text, std::string_view needle)
{
    // The search counts bytes, so the part before the marker is measured again in UTF-16 units.
    // The first match counts, so a marker must be long enough to occur nowhere earlier in the
    // text.
    const auto found = text.find(needle);
    EXPECT_NE(found, std::string_view::npos) << "test text lacks its marker";
    // EXPECT_NE does not leave the function. With a missing marker, found is npos, substr takes
    // the whole text and the position returned is the text's end.
    return static_cast<std::int64_t>(utf16Length(text.substr(0, found)));
}

// The UTF-16 units of `text` in `range`, as UTF-8.
std::string unitsOf(std::string_view text, Utf16Range range)
{
    // The slice is taken in UTF-16, where the range counts, and only then turned back into UTF-8
    // for comparing.
    return toUtf8(toUtf16(text).substr(range.location, range.length));
}

std::string repeated(std::string_view piece, int times)
{
    std::string text;
    // A count of zero or less gives an empty string.
    for (int index = 0; index < times; ++index)
        text += piece;
    return text;
}

TEST(PointedWordTest, CutsTheSentenceAroundTheWord)
{
    // Each row points at the first unit of pointAt, which may lie inside the word: "s fine" lands
    // on the s of "It's", so the word must also grow backwards over the apostrophe.
    const struct {
        const char* why;
        std::string text;
        std::string pointAt;
        std::string word;
        std::string context;
    } cases[] = {
        {"an abbreviation's full stop ends nothing", "Mr. Smith went home. He left.", "Smith", "Smith",
            "Mr. Smith went home."},
        {"the next sentence starts after the full stop", "Mr. Smith went home. He left.", "left", "left", "He left."},
        {"'e.g.' is one abbreviation", "We use e.g. hammers here. Next one.", "hammers", "hammers",
            "We use e.g. hammers here."},
        {"'U.S.' is one abbreviation", "They moved to the U.S. last year. Then left.", "last", "last",
            "They moved to the U.S. last year."},
        {"an initial before a capital ends nothing", "J. Smith wrote it. Then more.", "wrote", "wrote",
            "J. Smith wrote it."},
        {"one letter before a lower-case word ends a sentence", "plan a. then go", "then", "then", "then go"},
        {"a full stop inside a number", "Version 3.5 is out. Next.", "Version", "Version", "Version 3.5 is out."},
        {"a full stop inside an address", "Visit example.com today. Then.", "today", "today",
            "Visit example.com today."},
        {"a full stop after digits ends a sentence", "It ended in 2024. Then came more.", "came", "came",
            "Then came more."},
        {"a closing quotation mark closes the full stop and stays outside", "He said “Go.” Then he left.", "said",
            "said", "He said “Go."},
        {"a question mark ends the sentence", "Really? Yes it is.", "Yes", "Yes", "Yes it is."},
        {"the ender is the context's last character", "Stop it! Go now.", "Stop", "Stop", "Stop it!"},
        {"a line feed ends the sentence and is trimmed", "first line\nsecond line", "first", "first", "first line"},
        {"a carriage return ends the sentence", "one\rtwo three", "two", "two", "two three"},
        {"ideographic full stop and full-width marks", "你好。Hello there！再见？", "there", "there", "Hello there！"},
        {"full-width question mark", "Why？Because it is.", "Because", "Because", "Because it is."},
        {"surrounding white space is trimmed", "  \t Hello world  ", "world", "world", "Hello world"},
        {"a hyphenated word is one word", "a well-known fact.", "well", "well-known", "a well-known fact."},
        {"a curly apostrophe joins a word", "I don’t know.", "don", "don’t", "I don’t know."},
        {"a straight apostrophe joins a word", "It's fine.", "s fine", "It's", "It's fine."},
        {"accented Latin letters are letters", "Un café noir.", "caf", "café", "Un café noir."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto offset = positionOf(c.text, c.pointAt);
        const auto found = PointedWord::extract(c.text, offset, complete, complete);
        // ASSERT, not EXPECT, because the lines after it dereference the result.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->word, c.word);
        EXPECT_EQ(found->context, c.context);
        // The range must lead back to the word in the text as given. For "left" in "Mr. Smith went
        // home. He left." that is {24, 4}. This holds here because no row has a word broken across
        // lines, where the range also covers the break.
        EXPECT_EQ(unitsOf(c.text, found->range), found->word);
        // The same word seen from the context: "left" starts at 3 in "He left.", with the length
        // taken from the range.
        EXPECT_EQ(unitsOf(found->context, {found->offsetInContext, found->range.length}), found->word);
    }
}

TEST(PointedWordTest, FindsTheWordFromAnyOfItsUnits)
{
    const std::string text = "Say hello now.";
    const auto expected = PointedWord{.word = "hello", .context = text, .range = {4, 5}, .offsetInContext = 4};
    // Offsets 4 to 8 are the five letters of "hello". The result must not depend on which of them
    // is pointed at, so one expected value serves all.
    for (int offset = 4; offset < 9; ++offset) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(PointedWord::extract(text, offset, complete, complete), expected);
    }
}

TEST(PointedWordTest, RefusesWhatIsNoWordOrNotWhole)
{
    // 999 times two characters make 1,998, and "bc." brings them to 2,001, one more than is
    // allowed.
    const std::string longText = repeated("a ", 999) + "bc."; // 2,001 characters
    const std::string longWord = "A " + std::string(101, 'w') + " here.";
    const std::string longestWord = "A " + std::string(100, 'w') + " here.";
    // The assertions before the table accept texts exactly at a limit. Without them, the refusals
    // of 101 units and 2,001 characters below could come from a limit that is set too low.
    ASSERT_TRUE(PointedWord::extract(longestWord, 2, complete, complete)) << "100 units is still a word";
    // Dropping the first "a" leaves 2,000 characters and puts a space at offset 0, so the pointed
    // letter is at 1.
    ASSERT_TRUE(PointedWord::extract(std::string_view{longText}.substr(1), 1, complete, complete))
        << "2,000 characters is still a text";
    // Healing takes the hyphen and the line feed out of each of the 300 pieces, so a piece shrinks
    // from seven characters to five.
    const std::string healedText = "Some" + repeated(" ab-\ncd", 300) + "."; // 2,105 characters, 1,505 healed
    ASSERT_TRUE(PointedWord::extract(healedText, 0, complete, complete))
        << "the limit counts the healed text's characters";
    // 1,500 emoji take 3,000 units, so the text has 3,006 units but 1,506 characters. A limit that
    // counted units would refuse it.
    const std::string wideText = repeated("😀", 1'500) + " word.";
    ASSERT_TRUE(PointedWord::extract(wideText, positionOf(wideText, "word"), complete, complete))
        << "the limit counts characters, not units";
    // Both edges default to complete, so a row names them only where a cut matters.
    const struct {
        const char* why;
        std::string text;
        std::int64_t offset;
        TextEdge start = complete;
        TextEdge end = complete;
    } cases[] = {
        {"a letter glued to digits", "x86 chips.", 0},
        {"a word glued to digits after it", "See abc123 here.", 4},
        {"a word before an underscore", "Use snake_case here.", 4},
        {"a word after an underscore", "Use snake_case here.", 10},
        {"a trailing hyphen", "the re- thing", 4},
        {"a hyphen before digits", "the re-2 thing", 4},
        {"an apostrophe after the word", "the dogs' bowls", 4},
        {"an offset on a space", "hello world.", 5},
        {"an offset on punctuation", "hello world.", 11},
        {"an offset at the text's end", "hello world.", 12},
        {"a negative offset", "hello world.", -1},
        {"no Latin letters", "你好世界", 1},
        {"a text of 2,001 characters", longText, 0},
        {"a word of 101 units", longWord, 2},
        {"a word touching a cut start", "hello world.", 0, cut, complete},
        {"a word touching a cut end", "Read this now", 9, complete, cut},
        {"a sentence running into a cut end", "Read this now", 0, complete, cut},
        {"a sentence running into a cut start", "and then we left. More.", 9, cut, complete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A refusal is an empty optional, not a result with an empty word.
        EXPECT_EQ(PointedWord::extract(c.text, c.offset, c.start, c.end), std::nullopt);
    }
}

TEST(PointedWordTest, CompleteEdgesMakeTheTextsStartAndEndSentenceBounds)
{
    // The end is cut here, yet the sentence is whole: its full stop comes before the cut. The
    // start needs no boundary in the text because that edge is complete.
    EXPECT_EQ(PointedWord::extract("hello world.", 0, complete, cut),
        (PointedWord{.word = "hello", .context = "hello world.", .range = {0, 5}, .offsetInContext = 0}));
    // No full stop at all: with both edges complete, the text's own start and end bound the
    // sentence.
    EXPECT_EQ(PointedWord::extract("Read this now", 5, complete, complete),
        (PointedWord{.word = "this", .context = "Read this now", .range = {5, 4}, .offsetInContext = 5}));
    // A cut start is fine once a boundary is found before the word.
    EXPECT_EQ(PointedWord::extract("ing ends. Then more.", 10, cut, complete),
        (PointedWord{.word = "Then", .context = "Then more.", .range = {10, 4}, .offsetInContext = 0}));
}

TEST(PointedWordTest, ShortensALongSentenceAtWhiteSpaceAroundTheWord)
{
    // "target" starts at 7 + 64 × 11 = 711, and its sentence is over 1,400 units long, far more
    // than the 300 units of margin on each side. The earliest start, 711 - 300 = 411, falls inside
    // a "beta", so the window has to move to a space.
    const std::string text
        = "Start. " + repeated("alpha beta ", 64) + "target" + repeated(" gamma delta", 60) + ". End.";
    const auto units = toUtf16(text);
    // The text is plain ASCII, so bytes and units are the same count here and sizes can be
    // compared directly.
    const auto wordStart = static_cast<std::size_t>(positionOf(text, "target"));
    const auto wordEnd = wordStart + 6;

    // Two units into the word, so that a range starting at the pointer instead of at the word's
    // start would show.
    const auto found = PointedWord::extract(text, static_cast<std::int64_t>(wordStart) + 2, complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->word, "target");
    EXPECT_EQ(found->range, (Utf16Range{wordStart, 6}));
    // offsetInContext leads back from the word to where the context starts in the text. That works
    // because this text has no line breaks to heal, so the context is an unchanged slice of it.
    const auto contextStart = wordStart - found->offsetInContext;
    const auto contextEnd = contextStart + utf16Length(found->context);
    EXPECT_EQ(toUtf8(units.substr(contextStart, contextEnd - contextStart)), found->context);
    // Both bounds are measured from the word's edges, not from the pointer.
    EXPECT_GE(contextStart, wordStart - 300);
    EXPECT_LE(contextEnd, wordEnd + 300);
    // The unit before the context exists: the sentence itself starts at 7, after "Start. ".
    EXPECT_EQ(units[contextStart - 1], u' ') << "the window begins at a space";
    EXPECT_EQ(units[contextEnd], u' ') << "and ends just before one";
    // The spaces that bound the window belong to neither end of the context.
    EXPECT_NE(found->context.front(), ' ');
    EXPECT_NE(found->context.back(), ' ');
    // Without this lower bound, a context of the bare word would also satisfy the checks above.
    EXPECT_GT(found->context.size(), 500u) << "the margins are used, not thrown away";
}

TEST(PointedWordTest, ALongSentenceCutNeverSplitsACharacter)
{
    // No white space near the word, only characters of two units each: a cut at a fixed
    // distance lands inside one, at the start or end, whichever the parity.
    for (const std::string pad : {"", "x"}) {
        SCOPED_TRACE(pad);
        // 400 emoji are 800 units, so the 300-unit margin ends well inside the run. It covers the
        // space beside the word and 299 units of emoji: 149 whole pairs and half of the next.
        const auto emoji = repeated("😀", 400);
        // The pad shifts the word by one unit, from 807 to 808, so the cut is tried at an even and
        // at an odd position in the text. The spaces touching the word are the only white space
        // within the margins.
        const std::string text = "Start " + pad + emoji + " target " + emoji + pad + " end.";

        const auto found = PointedWord::extract(text, positionOf(text, "target"), complete, complete);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->context, "target") << "a window reaching no white space ends at the word";
        EXPECT_EQ(found->offsetInContext, 0u);
    }
    // With white space in reach, the window still starts and ends at it.
    const std::string spaced = "Start " + repeated("😀", 300) + " 😀😀 target 😀😀 " + repeated("😀", 300) + " end.";
    const auto found = PointedWord::extract(spaced, positionOf(spaced, "target"), complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->context, "😀😀 target 😀😀");
    // Two emoji of two units each and a space come before the word: 2 × 2 + 1 = 5.
    EXPECT_EQ(found->offsetInContext, 5u);
}

TEST(PointedWordTest, ASentenceEdgeKeepsACharacterWithItsMarks)
{
    // U+0301 is a combining accent and U+FE0F a variation selector. Either one forms a single
    // character with what stands before it, so a sentence may not be cut between the two.
    const struct {
        const char* why;
        std::string text;
        std::string pointAt;
        std::string context;
        std::size_t offsetInContext;
    } cases[] = {
        {"a mark on the previous sentence's ender stays there", "Really?\u0301 Next words here.", "Next",
            "Next words here.", 0},
        {"a variation selector on the ender stays with its sentence", "Is it ok?\uFE0F Then.", "ok", "Is it ok?\uFE0F",
            6},
        {"a space carrying a mark is a character, not white space", "End. \u0301Start here.", "Start",
            " \u0301Start here.", 2},
        {"CR LF ending a sentence is one character, trimmed whole", "Two here\r\nmore words", "Two", "Two here", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto found = PointedWord::extract(c.text, positionOf(c.text, c.pointAt), complete, complete);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->context, c.context);
        // In the row that starts with a space and an accent, both units stay in the context, so
        // "Start" is at 2. If that space were trimmed as white space, the accent would be left
        // without a base.
        EXPECT_EQ(found->offsetInContext, c.offsetInContext);
    }

    // A word that ends inside a character, at the end of a shortened window, takes the rest.
    const std::string text = "Start " + repeated("😀", 400) + " target\u0301" + repeated("😀", 400) + " end.";
    const auto found = PointedWord::extract(text, positionOf(text, "target"), complete, complete);
    ASSERT_TRUE(found.has_value());
    // The word is the run of letters without the accent. Only the context is widened to the end of
    // the character, so the two differ here.
    EXPECT_EQ(found->word, "target");
    EXPECT_EQ(found->context, "target\u0301");
}

TEST(PointedWordTest, TrimsEveryKindOfWhiteSpaceAndLineEndAndCountsTheOffsetFromIt)
{
    for (const std::string space : {"\v", "\u0085", "\u00A0", "\u2028", "\u3000", "\t"}) {
        SCOPED_TRACE(space);
        // The tested white space stands on both sides of the sentence, so both ends of the context
        // are trimmed.
        const std::string text = "Done. " + space + "Next word." + space;
        const auto found = PointedWord::extract(text, positionOf(text, "word"), complete, complete);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->context, "Next word.");
        // "Next " is five units. An offset counted from before the trimmed character would be 6.
        EXPECT_EQ(found->offsetInContext, 5u);
    }
}

TEST(PointedWordTest, CountsPositionsInUtf16Units)
{
    // "𝐀" is two UTF-16 units and four UTF-8 bytes; "é" one unit and two bytes.
    const std::string text = "𝐀 éé. Café noir.";
    // Unit 8 is the "a" of "Café", which starts at 7: two units for the bold letter, one each for
    // the space, the two accented letters, the full stop and the next space. Counted in bytes, the
    // word would start at 11.
    const auto found = PointedWord::extract(text, 8, complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->word, "Café");
    EXPECT_EQ(found->range, (Utf16Range{7, 4}));
    EXPECT_EQ(found->context, "Café noir.");

    const std::string wide = "“Hi” 𝐀𝐁 said Bob.";
    const auto bob = PointedWord::extract(wide, positionOf(wide, "Bob"), complete, complete);
    ASSERT_TRUE(bob.has_value());
    EXPECT_EQ(bob->offsetInContext, 15u) << "the curly quotes are one unit each, the bold letters two";
}

TEST(PointedWordTest, HealsAWordBrokenAcrossLines)
{
    // The range is longer than the word: four letters, hyphen, line feed and three letters make 9
    // units of the text, while "example" has 7.
    const std::string text = "The exam-\nple is easy.";
    const auto expected
        = PointedWord{.word = "example", .context = "The example is easy.", .range = {4, 9}, .offsetInContext = 4};
    // Pointing at the hyphen or the line feed gives the word too, since both lie inside its range.
    for (const std::string pointAt : {"exam", "ple", "-", "\n"}) {
        SCOPED_TRACE(pointAt);
        EXPECT_EQ(PointedWord::extract(text, positionOf(text, pointAt), complete, complete), expected);
    }

    // Spaces, tabs and CR LF around the break go too; the range covers all of it.
    const std::string spaced = "The exam- \t\r\n  ple is easy.";
    // 4 letters, the hyphen, a space, a tab, CR LF, two spaces and 3 letters make 14 units.
    EXPECT_EQ(PointedWord::extract(spaced, positionOf(spaced, "ple"), complete, complete),
        (PointedWord{.word = "example", .context = "The example is easy.", .range = {4, 14}, .offsetInContext = 4}));

    // A break before the word shifts its range back onto the text as given.
    const std::string twice = "A multi-\nline and hy‐\nphen text here.";
    // In the healed text "text" starts at 23, in the given one at 27: each of the two breaks
    // before it took out a hyphen and a line feed. The second hyphen is U+2010, which heals like
    // the plain one.
    const auto found = PointedWord::extract(twice, positionOf(twice, "text"), complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->context, "A multiline and hyphen text here.");
    EXPECT_EQ(found->range, (Utf16Range{static_cast<std::size_t>(positionOf(twice, "text")), 4}));
    // Unlike the range, offsetInContext counts in the healed sentence and is not shifted back.
    EXPECT_EQ(unitsOf(found->context, {found->offsetInContext, 4}), "text");
}

TEST(PointedWordTest, LeavesBreaksThatAreNoBrokenWord)
{
    // "Jean-Paul" may be a real hyphenated name, so dropping the hyphen before a capital could
    // spoil it.
    const std::string names = "Jean-\nPaul went.";
    EXPECT_EQ(PointedWord::extract(names, positionOf(names, "Paul"), complete, complete),
        (PointedWord{.word = "Paul", .context = "Paul went.", .range = {6, 4}, .offsetInContext = 0}))
        << "a capital after the break is not healed; the line feed ends a sentence";
    EXPECT_EQ(PointedWord::extract(names, 0, complete, complete), std::nullopt) << "'Jean' is glued to its hyphen";

    // The hyphen follows a digit, so the line feed stays and bounds the sentence: "now" starts at
    // 10 and leads its context.
    const std::string number = "Call 555-\nnow please.";
    EXPECT_EQ(PointedWord::extract(number, positionOf(number, "now"), complete, complete),
        (PointedWord{.word = "now", .context = "now please.", .range = {10, 3}, .offsetInContext = 0}))
        << "no letter before the hyphen";
}

TEST(PointedWordTest, HealsOnlyBetweenLatinLetters)
{
    // A break after a letter of another script is no broken word: healing it would move a
    // pointer on the hyphen onto the next word.
    const std::string text = "中-\nab";
    EXPECT_EQ(PointedWord::extract(text, positionOf(text, "-"), complete, complete), std::nullopt);
    // The line feed still ends the sentence, so "ab" is found alone, at 3.
    EXPECT_EQ(PointedWord::extract(text, positionOf(text, "ab"), complete, complete),
        (PointedWord{.word = "ab", .context = "ab", .range = {3, 2}, .offsetInContext = 0}));
    // Greek letters before the break are treated like the Chinese one, though Greek has letters
    // and words as Latin does.
    const std::string greek = "Ωμέ-\nga is Greek.";
    EXPECT_EQ(PointedWord::extract(greek, positionOf(greek, "-"), complete, complete), std::nullopt);
}

TEST(PointedWordTest, AWordFoundAlwaysCoversTheOffset)
{
    // Healed breaks, breaks that stay, several hyphens in a row and letters of two units, all of
    // which make mapping an offset into the healed text and back easy to get wrong.
    const std::string texts[] = {
        "中-\nab",
        "The exam-\nple is easy.",
        "é-\nab cd.",
        "e\u0301-\nab cd.",
        "ab-\n-\ncd ef.",
        "x-a-\nb c.",
        "One multi- \t\r\n  line and hy‐\nphen text.",
        "𝐀-\nbc de.",
        "Jean-\npaul and Ωμέ-\nga here.",
    };
    for (const auto& text : texts) {
        const auto units = static_cast<std::int64_t>(utf16Length(text));
        // Every unit is tried, including the second half of a pair and the units inside a break.
        for (std::int64_t offset = 0; offset < units; ++offset) {
            SCOPED_TRACE(text + " at " + std::to_string(offset));
            const auto found = PointedWord::extract(text, offset, complete, complete);
            // Finding nothing is allowed. What must not happen is a word that lies beside the
            // pointer.
            if (found) {
                EXPECT_LE(found->range.location, static_cast<std::size_t>(offset));
                // The range is half-open: its end is the first unit after the word, so it must be
                // greater than the offset.
                EXPECT_GT(found->range.end(), static_cast<std::size_t>(offset));
            }
        }
    }
}

TEST(PointedWordTest, AnInitialIsOneCharacterHoweverItIsSpelled)
{
    // "É" precomposed (one unit) and decomposed (E and a combining accent, two units).
    for (const std::string initial : {"\u00C9", "E\u0301"}) {
        SCOPED_TRACE(initial);
        const auto text = initial + ". Smith wrote it. Then more.";
        const auto found = PointedWord::extract(text, positionOf(text, "wrote"), complete, complete);
        ASSERT_TRUE(found.has_value());
        // The full stop after the initial does not end the sentence, so the context starts at the
        // initial itself.
        EXPECT_EQ(found->context, initial + ". Smith wrote it.");
    }
    // Two characters are no initial, however few units they take.
    const std::string two = "Ab. Smith wrote it.";
    const auto found = PointedWord::extract(two, positionOf(two, "wrote"), complete, complete);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->context, "Smith wrote it.");
}

TEST(PointedWordTest, JoinsRecognisedLines)
{
    // starts holds where each line begins in the joined text, in UTF-16 units. After a healed
    // hyphen it is the next letter: "The exam-" loses its hyphen, so "ple" begins at 8. The empty
    // line gets a start too, at 2 in "x  y".
    const struct {
        const char* why;
        std::vector<std::string> lines;
        std::string text;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"a hyphen-broken word is healed", {"The exam-", "  ple is here"}, "The example is here", {0, 8}},
        {"lines are joined with a space", {"Hello", "World"}, "Hello World", {0, 6}},
        {"a hyphen before a capital stays", {"Hello-", "World"}, "Hello- World", {0, 7}},
        {"U+2010 is a hyphen too", {"re‐", "do it"}, "redo it", {0, 2}},
        {"a hyphen after a digit stays", {"3-", "d"}, "3- d", {0, 3}},
        {"a lone hyphen stays", {"-", "a"}, "- a", {0, 2}},
        {"letters beyond the first plane count", {"𝐀-", "b"}, "𝐀b", {0, 2}},
        {"spaces and tabs are trimmed, line ends are not", {"\t a\n ", " b\t"}, "a\n b", {0, 3}},
        {"an empty line still takes a space", {"x", "", "y"}, "x  y", {0, 2, 3}},
        {"Chinese runs on into the next line", {"call 外滩", "市场, as a"}, "call 外滩市场, as a", {0, 7}},
        {"and into a mark", {"外滩", "， as"}, "外滩， as", {0, 2}},
        {"a Latin word after Chinese takes its space", {"外滩", "as", "外滩"}, "外滩 as 外滩", {0, 3, 6}},
        {"no lines", {}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto joined = PointedWord::joinLines(c.lines);
        EXPECT_EQ(joined.text, c.text);
        EXPECT_EQ(joined.lineStarts, c.starts);
    }
}

TEST(PointedWordTest, JoinedLinesFeedTheExtraction)
{
    const std::vector<std::string> lines = {"Recognised text with a bro-", "ken word. Next line."};
    const auto joined = PointedWord::joinLines(lines);
    // "Recognised text with a bro" is 26 units once the hyphen is dropped, so the second line
    // starts at 26 and the offset is 27.
    const auto offset = static_cast<std::int64_t>(joined.lineStarts[1]) + 1; // on "ken" in the second line
    const auto found = PointedWord::extract(joined.text, offset, complete, complete);
    // The break is already healed by the joining, so the extraction meets "broken" as an ordinary
    // word.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->word, "broken");
    EXPECT_EQ(found->context, "Recognised text with a broken word.");
}

TEST(PointedWordTest, MendsTheMarksARecogniserMisreadsInLatinText)
{
    // The offset is mended along with the text. Swapping one mark for another keeps it, but in
    // "council，the harbour" a space goes in at 8, so an offset of 9 becomes 10 while one of 3
    // stays.
    const struct {
        const char* why;
        std::string text;
        std::size_t offset;
        PointedWord::MendedText mended;
    } cases[] = {
        {"a full stop before a lower-case word is a comma", "the council. the harbour.", 15,
            {"the council, the harbour.", 15}},
        {"across a joined line end too", "in her city. which locals", 0, {"in her city, which locals", 0}},
        {"a capital after it starts a sentence", "the council. The harbour.", 0, {"the council. The harbour.", 0}},
        {"after an abbreviation", "fruit, e.g. apples", 0, {"fruit, e.g. apples", 0}},
        {"after a shortening that may end a sentence", "Smith et al. found it", 0, {"Smith et al. found it", 0}},
        {"after an initial", "by J. doe", 0, {"by J. doe", 0}},
        {"after a number", "step 3. then stop", 0, {"step 3. then stop", 0}},
        {"an ellipsis", "wait... and see", 0, {"wait... and see", 0}},
        {"inside a token", "example.com is", 0, {"example.com is", 0}},
        {"a full-width comma between Latin words", "the council， the harbour", 20, {"the council, the harbour", 20}},
        {"written without a space: one is put after it", "council，the harbour", 9, {"council, the harbour", 10}},
        {"offsets before the space stay", "council，the harbour", 3, {"council, the harbour", 3}},
        {"a full-width colon after a digit", "at 10：the door", 0, {"at 10: the door", 0}},
        {"a full-width stop then reads as a comma", "the council。the harbour", 0, {"the council, the harbour", 0}},
        {"after Chinese, followed by a space, it stands in Latin text", "call 外滩市场， as a", 0,
            {"call 外滩市场, as a", 0}},
        {"full-width marks within Chinese stay", "市场，外滩。as，市场", 0, {"市场，外滩。as，市场", 0}},
        {"and at the text's ends", "，the end：", 0, {"，the end：", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(PointedWord::withMendedMarks(c.text, c.offset), c.mended);
    }
}

} // namespace
} // namespace velmora

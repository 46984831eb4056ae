/*
 * Tests for choosing the word under the mouse pointer from recognised lines of a picture, and for
 * gathering the lines around it into a paragraph. Fake pages stand in for the recogniser: a line
 * has a box in fractions of the picture, a text and a confidence, and the page records which lines
 * were recognised and which areas were read again. The picking tests go through pick, whose
 * reading is a word, a choice offering a whole text, or nothing. The paragraph tests call
 * MouseWordReader::paragraph directly and also check how few lines it had to recognise.
 */
#include <gtest/gtest.h>

#include "reading/MouseWordReader.h"
#include "support/FakeTextRecognizer.h"
#include "support/Log.h"

namespace velmora {
namespace {

const auto kSettings = RecognitionSettings{{"en-US"}, false, 0.7};

// A line whose units are spread evenly from x to x + width.
FakeLine line(std::string text, double x, double y, double width, double height = 0.1, double confidence = 1)
{
    // The defaults give a line a tenth of the picture high and fully trusted, so a test names only
    // what it varies.
    return FakeLine{RectF{{x, y}, {width, height}}, std::move(text), confidence};
}

// Lines of one column, one under the other.
std::vector<FakeLine> column(const std::vector<std::string>& texts)
{
    std::vector<FakeLine> lines;
    for (std::size_t i = 0; i < texts.size(); ++i)
        lines.push_back(line(texts[i], 0.1, 0.1 + 0.12 * static_cast<double>(i), 0.6));
    return lines;
}

// The x at the middle of unit `unit` of a line.
double unitX(const FakeLine& fake, std::size_t unit)
{
    // The width is shared out by UTF-16 units, so a character of two units gets twice the width of
    // a letter.
    const auto units = toUtf16(*fake.text);
    return fake.box.minX() + fake.box.width() * (static_cast<double>(unit) + 0.5) / static_cast<double>(units.size());
}

// The reading is empty when nothing near the pointer is worth offering. The set holds the indexes
// of the lines that were recognised on the way.
struct Picked {
    std::optional<OCRRead> read;
    std::set<std::size_t> recognised;
};

Picked pick(std::vector<FakeLine> lines, PointF pointer, const Image& image = Image::filled(100, 100, 255, 255, 255),
    const RecognitionSettings& settings = kSettings)
{
    // Each pick gets a page of its own, so the record of recognised lines starts empty.
    FakeRecognizedPage page{std::move(lines)};
    const auto ink = BorderInk::of(image);
    auto read = MouseWordReader::pickWord(page, ink, 1.0, pointer, settings);
    // The record is taken after the pick, because picking is what makes the page recognise lines.
    return Picked{std::move(read), page.recognised()};
}

// The index is where the word starts in its context. MouseWord takes the source before the index,
// this helper after it.
MouseWord word(std::string word, std::string context, std::int64_t index, std::string_view source)
{
    return MouseWord{std::move(word), std::move(context), std::string{source}, index};
}

TEST(RecognizedWordPickingTest, TheWordUnderThePointerWithItsSentence)
{
    // The widths give each line units of 0.05: 14, 13 and 12 units across 0.7, 0.65 and 0.6. Unit
    // 5 of the first line is then at 0.1 + 5.5 × 0.05 = 0.375.
    const auto ended = line("The quick fox.", 0.1, 0.45, 0.7);
    const auto open = line("The quick fox", 0.1, 0.45, 0.65);
    const auto asked = line("Is it quick?", 0.1, 0.45, 0.6);
    struct Case {
        const char* name;
        FakeLine fake;
        std::size_t unit;
        MouseWord expected;
    };
    // The source tells whether the sentence was seen to its end: a full stop or question mark
    // gives pictureSource, while a line that just stops gives pictureVisibleContextSource.
    const Case cases[] = {
        {"full stop", ended, 5, word("quick", "The quick fox.", 4, MouseWordReader::pictureSource)},
        {"question mark", asked, 7, word("quick", "Is it quick?", 6, MouseWordReader::pictureSource)},
        {"no ending", open, 11, word("fox", "The quick fox", 10, MouseWordReader::pictureVisibleContextSource)},
    };
    for (const auto& c : cases) {
        const auto picked = pick({c.fake}, PointF{unitX(c.fake, c.unit), 0.5});
        ASSERT_TRUE(picked.read) << c.name;
        EXPECT_EQ(picked.read->reading, PointedReading{c.expected}) << c.name;
        // The quality is the confidence of the line, which line() sets to 1.
        EXPECT_EQ(picked.read->quality, 1) << c.name;
    }
}

// The x at `fraction` of unit `unit`'s width.
double withinUnitX(const FakeLine& fake, std::size_t unit, double fraction)
{
    const auto units = toUtf16(*fake.text);
    return fake.box.minX()
        + fake.box.width() * (static_cast<double>(unit) + fraction) / static_cast<double>(units.size());
}

TEST(RecognizedWordPickingTest, PunctuationBelongsToTheWordItTouches)
{
    // Lines three times as high as their characters are wide: a pointer on a mark lies
    // about as near the next word's letters as its own word's.
    const auto comma = line("the council, the harbour.", 0.05, 0.25, 0.9, 0.3);
    const auto quoted = line("he said “Stay” twice.", 0.05, 0.25, 0.9, 0.3);
    // The fractions put the pointer on the side of the mark away from its own word. At 0.95 of the
    // comma it is almost on the space before "the", and at 0.05 of the opening quote almost on the
    // space after "said".
    const struct {
        const char* why;
        FakeLine fake;
        std::size_t unit;
        double fraction; // where in the mark's width
        std::string expected;
    } cases[] = {
        {"a comma", comma, 11, 0.95, "council"},
        {"a full stop", comma, 24, 0.95, "harbour"},
        {"an opening quote", quoted, 8, 0.05, "Stay"},
        {"a closing quote", quoted, 13, 0.95, "Stay"},
    };
    for (const auto& c : cases) {
        // 0.4 is the middle of lines that reach from 0.25 to 0.55, so the horizontal place alone
        // decides.
        const auto picked = pick({c.fake}, PointF{withinUnitX(c.fake, c.unit, c.fraction), 0.4});
        // isWord is checked first because word() is read on the next line.
        ASSERT_TRUE(picked.read && picked.read->reading.isWord()) << c.why;
        EXPECT_EQ(picked.read->reading.word().word, c.expected) << c.why;
    }
}

TEST(RecognizedWordPickingTest, AWordReadWithLittleConfidenceIsNeverSent)
{
    // Chinese characters in an English line, read by the English pass as Latin letters.
    auto mixed = line("The board, #t#{IJi2iM council will meet.", 0.05, 0.45, 0.9);
    // One confidence for each of the six words; the third, the garbled one, has 0. The line as a
    // whole keeps its confidence of 1, so the refusal has to come from the word.
    mixed.wordConfidences = {0.97, 0.93, 0.0, 0.96, 0.96, 0.96};
    const auto onChinese = pick({mixed}, PointF{unitX(mixed, 12), 0.5}); // its "t"
    ASSERT_TRUE(onChinese.read);
    // The pointer still gets an answer: the text is offered as a choice instead of the doubtful
    // word being passed off as read.
    EXPECT_TRUE(onChinese.read->reading.isChoice());
    // A doubtful word does not spoil its neighbours: "council", right after it, is still picked.
    const auto council = pick({mixed}, PointF{unitX(mixed, 24), 0.5});
    ASSERT_TRUE(council.read && council.read->reading.isWord());
    EXPECT_EQ(council.read->reading.word().word, "council");
}

TEST(RecognizedWordPickingTest, NeighbouringWordsTieWithinAnEighthOfAHeight)
{
    // Two one-word lines 0.1 high; the pointer lies between them, `below` heights under
    // the upper one and `above` heights over the lower one.
    struct Case {
        double below;
        double above;
        std::optional<std::string> taken; // nothing: a tie
    };
    // With gaps of 0.2 and 0.30 the difference is 0.10, below 0.125, and nobody wins; 0.33 makes
    // it 0.13 and the upper word is taken. A word the pointer lies on wins even against one only
    // 0.1 away, though that is less than an eighth. Two words both under the pointer tie again.
    const Case cases[] = {
        {0.2, 0.30, std::nullopt},
        {0.2, 0.33, "upper"},
        {0.0, 0.0, std::nullopt},
        {0.0, 0.1, "upper"},
        {0.3, 0.1, "lower"},
    };
    for (const auto& c : cases) {
        const double pointerY = 0.5;
        // The box is 0.1 high, so it starts that much above its lower edge, which lies the wanted
        // gap over the pointer.
        const auto upper = line("upper.", 0.1, pointerY - 0.1 - c.below * 0.1, 0.3);
        // Words at gap 0 both: the lower line overlaps the pointer too.
        const auto lower = line("lower.", 0.1, pointerY + c.above * 0.1 - (c.above == 0 ? 0.05 : 0), 0.3);
        // At a gap of 0 the box is centred on the pointer, so the pointer is well inside it and
        // not on an edge where rounding could decide.
        const auto upperAtZero = c.below == 0 ? line("upper.", 0.1, pointerY - 0.05, 0.3) : upper;
        // 0.25 is the middle of both lines, from 0.1 to 0.4, so the distances differ in height
        // alone.
        const auto picked = pick({upperAtZero, lower}, PointF{0.25, pointerY});
        ASSERT_TRUE(picked.read) << c.below << "/" << c.above;
        if (c.taken) {
            ASSERT_TRUE(picked.read->reading.isWord()) << c.below << "/" << c.above;
            EXPECT_EQ(picked.read->reading.word().word, *c.taken);
        } else {
            ASSERT_TRUE(picked.read->reading.isChoice()) << c.below << "/" << c.above;
            // The note tells a tie apart from the other reasons for offering a choice.
            EXPECT_EQ(picked.read->reading.choice().note, MouseWordReader::betweenWordsNote);
        }
    }
}

TEST(RecognizedWordPickingTest, ChoicesAndNothingNearby)
{
    // The same text and box twice, on either side of the 0.7 in the settings.
    const auto unsure = line("Maybe text here.", 0.1, 0.45, 0.8, 0.1, 0.6);
    const auto sure = line("Maybe text here.", 0.1, 0.45, 0.8, 0.1, 0.9);
    struct Case {
        const char* name;
        FakeLine fake;
        PointF pointer;
        std::optional<OCRRead> expected;
    };
    // Distances are in line heights from the box's lower edge at 0.55: a pointer at 0.59 is 0.4
    // heights away and still gets the line as a choice, one at 0.68 is 1.3 heights away and gets
    // nothing. The quality of a choice is the confidence of its line.
    const Case cases[] = {
        {"a line read with low confidence", unsure, {0.3, 0.5},
            OCRRead{PointedReading{MouseChoice{"Maybe text here.", std::string{MouseWordReader::unsureNote}}}, 0.6}},
        // 0.4 heights below the line: no word, but the line is near.
        {"a word 0.4 heights away", sure, {0.3, 0.59},
            OCRRead{PointedReading{MouseChoice{"Maybe text here.", std::string{MouseWordReader::choiceNote}}}, 0.9}},
        {"a line 1.3 heights away", sure, {0.3, 0.68}, std::nullopt},
        {"a line without English words", line("1234 5678", 0.1, 0.45, 0.8), {0.3, 0.5}, std::nullopt},
        {"a line without text", FakeLine{RectF{{0.1, 0.45}, {0.8, 0.1}}, std::nullopt, 1}, {0.3, 0.5}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto picked = pick({c.fake}, c.pointer);
        // The whole optional is compared, so an empty reading and a choice cannot be mistaken for
        // each other.
        EXPECT_EQ(picked.read, c.expected) << c.name;
    }
}

TEST(RecognizedWordPickingTest, TokensAtAnInkedEdgeLeaveTheSentence)
{
    // A 100 × 100 picture; the line spans rows 50 to 60 and has ink at the chosen edge.
    const auto inked = [](int column) {
        auto image = Image::filled(100, 100, 255, 255, 255);
        // Four of the ten rows that the line covers; a following test shows that a single row is
        // not enough.
        for (int row = 52; row < 56; ++row)
            image.setPixel(column, row, 0, 0, 0);
        return image;
    };
    struct Case {
        const char* name;
        FakeLine fake;
        std::size_t unit;
        int inkColumn;
        std::optional<MouseWord> expected;
    };
    // The line ends at 0.8 and so does not reach the inked column 99. Ink at the picture's edge in
    // the line's rows is enough to drop the last word, as more text may go on there.
    const auto right = line("we like cats", 0.2, 0.5, 0.6);
    const auto left = line("cats like dogs.", 0.2, 0.5, 0.6);
    const auto twice = line("cat a cat", 0.2, 0.5, 0.45);
    // Dropping a word at the left moves the index: "like" is at 5 in the whole line but at 0 in
    // "like dogs.". At the right the sentence loses its ending, so its source is the visible
    // context. An inkColumn of -1 stands for a white picture.
    const Case cases[] = {
        {"right edge", right, 4, 99, word("like", "we like", 3, MouseWordReader::pictureVisibleContextSource)},
        {"left edge", left, 6, 0, word("like", "like dogs.", 0, MouseWordReader::pictureSource)},
        // The trimmed sentence still holds "cat", but not where the pointed one stood.
        {"the trim takes the pointed word", twice, 7, 99, std::nullopt},
        {"no ink", right, 4, -1, word("like", "we like cats", 3, MouseWordReader::pictureVisibleContextSource)},
    };
    for (const auto& c : cases) {
        const auto image = c.inkColumn < 0 ? Image::filled(100, 100, 255, 255, 255) : inked(c.inkColumn);
        const auto picked = pick({c.fake}, PointF{unitX(c.fake, c.unit), 0.55}, image);
        ASSERT_TRUE(picked.read) << c.name;
        // No expected word means a choice, not an empty reading, which the assertion above has
        // already ruled out.
        if (c.expected)
            EXPECT_EQ(picked.read->reading, PointedReading{*c.expected}) << c.name;
        else
            EXPECT_TRUE(picked.read->reading.isChoice()) << c.name;
    }
}

TEST(RecognizedWordPickingTest, AWordCutByTheCaptureEdgeIsNoCandidate)
{
    auto image = Image::filled(100, 100, 255, 255, 255);
    // The ink is in column 1, not 0: a letter need not touch the very first column to count as
    // cut.
    for (int row = 52; row < 56; ++row)
        image.setPixel(1, row, 0, 0, 0);
    // The line starts at 0.0, and unit 1 is at 1.5 × 0.05 = 0.075, inside "cut".
    const auto fake = line("cut word here.", 0.0, 0.5, 0.7);
    const auto edge = pick({fake}, PointF{unitX(fake, 1), 0.55}, image);
    ASSERT_TRUE(edge.read);
    EXPECT_TRUE(edge.read->reading.isChoice());
    // With ink in only one row of its height it stays a word.
    image.setPixel(1, 53, 255, 255, 255);
    image.setPixel(1, 54, 255, 255, 255);
    image.setPixel(1, 55, 255, 255, 255);
    // pick reads the ink from the picture anew on each call, so the whitened pixels take effect
    // here.
    const auto kept = pick({fake}, PointF{unitX(fake, 1), 0.55}, image);
    ASSERT_TRUE(kept.read);
    ASSERT_TRUE(kept.read->reading.isWord());
    EXPECT_EQ(kept.read->reading.word().word, "cut");
}

TEST(RecognizedWordPickingTest, LongChoiceTextsAreCutAtALastSpaceWithinThreeHundredUnits)
{
    const auto text = [](std::size_t length, std::u16string_view at290) {
        std::u16string units;
        // Ten units a piece, so the spaces are at 9, 19 and so on up to 289 and 299, just before
        // the limit of 300.
        while (units.size() < length)
            units += u"abcdefghi ";
        units.resize(length);
        // The replacement covers as many units as it brings, so the length stays. Nine letters and
        // an emoji from 290 put the halves of its pair at 299 and 300; ten letters put the pair at
        // 300 and 301.
        units.replace(290, at290.size(), at290);
        return toUtf8(units);
    };
    struct Case {
        const char* name;
        std::string paragraph;
        // The bounds count UTF-16 units of the offered text. Where both are equal, the place of
        // the cut is fixed.
        std::size_t leastUnits;
        std::size_t mostUnits;
    };
    // A text of 300 units ends in the space at 299, so 299 are left once it is trimmed. The text
    // without spaces gives one unit, not a piece of 300.
    const Case cases[] = {
        {"300 units whole", text(300, u"x"), 299, 300}, // trailing space trimmed
        {"500 units at the last space", text(500, u"x"), 289, 299},
        // An emoji whose second half sits at 300: the whole pair stays outside.
        {"a pair across the cut", text(500, u"abcdefghi\U0001F600"), 299, 299},
        {"a pair starting at 300 stays outside", text(500, u"abcdefghij\U0001F600"), 300, 300},
        {"no space at all", toUtf8(std::u16string(500, u'a')), 1, 1},
    };
    for (const auto& c : cases) {
        // A low-confidence line: no word, so its paragraph is offered.
        const auto picked = pick({line(c.paragraph, 0.0, 0.45, 1.0, 0.1, 0.5)}, PointF{0.5, 0.5});
        ASSERT_TRUE(picked.read && picked.read->reading.isChoice()) << c.name;
        // The text comes back as UTF-8 and is measured in units, as the limit is.
        const auto offered = toUtf16(picked.read->reading.choice().text);
        EXPECT_LE(offered.size(), c.mostUnits) << c.name;
        EXPECT_GE(offered.size(), c.leastUnits) << c.name;
        // 0xD800 to 0xDBFF are the first halves of surrogate pairs. One at the end would mean that
        // the cut went through a character.
        EXPECT_FALSE(!offered.empty() && offered.back() >= 0xD800 && offered.back() <= 0xDBFF) << c.name;
    }
}

TEST(RecognizedWordPickingTest, LinesFarFromThePointerAreNeverRecognised)
{
    std::vector<FakeLine> lines;
    // Nine rows 0.05 high and 0.1 apart. Row 4 reaches from 0.45 to 0.50, so the pointer at 0.475
    // is in its middle, with four rows on either side.
    for (int i = 0; i < 9; ++i)
        lines.push_back(line("Some words on a line", 0.1, 0.05 + 0.1 * i, 0.8, 0.05));
    const auto picked = pick(lines, PointF{unitX(lines[4], 6), 0.475});
    ASSERT_TRUE(picked.read && picked.read->reading.isWord());
    // The pointed line and its neighbours for the paragraph; nothing beyond.
    EXPECT_FALSE(picked.recognised.contains(0));
    EXPECT_FALSE(picked.recognised.contains(8));
}

TEST(RecognizedWordPickingTest, ThePassLogsWhatItSaw)
{
    // The capture has to exist before the pick, since it takes in what is logged while it lives.
    const ScopedLogCapture log;
    (void)pick({line("The quick fox.", 0.1, 0.45, 0.7)}, PointF{0.35, 0.5});
    // One message for a pass, however much it looked at; front() below needs it to be there.
    ASSERT_EQ(log.sink().messages().size(), 1u);
    // The whole message is compared, so a change of its wording or number of decimals shows here.
    // It gives places, distances and counts but none of the words read.
    EXPECT_EQ(log.sink().messages().front(),
        "OCR en-US: pointer 0.350,0.500, 1 lines, nearest 0.100,0.450 0.700x0.100 dist 0.00 conf 1.00, words near "
        "pointer 1, best gap 0.00");
}

TEST(ParagraphTest, GathersTheColumnAroundThePointedLine)
{
    struct Case {
        const char* name;
        std::vector<FakeLine> lines;
        std::size_t pointed;
        ParagraphText expected;
    };
    // The offset goes in as 3 in the pointed line and comes out counted in the joined text. "first
    // line " adds 11 units, so the first row expects 11 + 3. Lines below the pointed one do not
    // change it.
    const Case cases[] = {
        {"three lines of a paragraph",
            {line("first line", 0.1, 0.2, 0.6), line("second exam-", 0.1, 0.32, 0.6),
                line("ple third", 0.1, 0.44, 0.5)},
            1, {"first line second example third", 11 + 3}},
        {"a column beside is not joined",
            {line("left one", 0.05, 0.4, 0.3), line("right one", 0.6, 0.4, 0.3), line("left two", 0.05, 0.52, 0.3)}, 0,
            {"left one left two", 3}},
        {"a heading of double height is not joined",
            {line("Heading", 0.1, 0.1, 0.4, 0.2), line("body text", 0.1, 0.35, 0.6)}, 1, {"body text", 3}},
        // A line without descenders has a lower box than the pointed line above it.
        {"a lower line without descenders is joined",
            {line("body text", 0.1, 0.35, 0.6), line("was more", 0.1, 0.46, 0.6, 0.07)}, 0, {"body text was more", 3}},
        {"a wide gap ends the paragraph", {line("far above", 0.1, 0.1, 0.6), line("body text", 0.1, 0.35, 0.6)}, 1,
            {"body text", 3}},
        {"an untrusted line is skipped",
            {line("above", 0.1, 0.2, 0.6), line("noise", 0.1, 0.31, 0.6, 0.05, 0.3), line("pointed", 0.1, 0.32, 0.6)},
            2, {"above pointed", 6 + 3}},
        {"an untrusted pointed line stands alone",
            {line("above", 0.1, 0.2, 0.6), line("pointed", 0.1, 0.32, 0.6, 0.1, 0.5)}, 1, {"pointed", 3}},
        {"at most three lines above",
            {line("a", 0.1, 0.0, 0.6), line("b", 0.1, 0.12, 0.6), line("c", 0.1, 0.24, 0.6), line("d", 0.1, 0.36, 0.6),
                line("e", 0.1, 0.48, 0.6)},
            4, {"b c d e", 6 + 3}},
    };
    for (const auto& c : cases) {
        // A page for each case, since it keeps a record of what was recognised.
        FakeRecognizedPage page{c.lines};
        EXPECT_EQ(MouseWordReader::paragraph(page, c.pointed, 3), c.expected) << c.name;
    }
}

TEST(ParagraphTest, ASentenceTakesOnlyTheLinesItReaches)
{
    // Five lines of one column; the offset is on a word of the pointed line.
    struct Case {
        const char* name;
        std::vector<FakeLine> lines;
        std::size_t pointed;
        std::size_t offset;
        ParagraphText expected;
        // The exact set of lines that may be recognised. Recognising one more than the sentence
        // needs fails the test even when the text is right.
        std::set<std::size_t> recognised;
    };
    // The text is made of whole lines, not cut to the sentence, so "Gone." stays in front. The
    // line above is read until an ending is seen, which is why "Above ends." belongs to the
    // result. "Gone. It " and "went on and " are 9 and 12 units, so offset 0 becomes 21.
    const Case cases[] = {
        {"within its line", column({"a b", "One. Two words here. Three", "c d", "e f", "g h"}), 1, 10,
            {"One. Two words here. Three", 10}, {1}},
        {"begun two lines above", column({"Gone. It", "went on and", "its end came. Next", "more", "more"}), 2, 0,
            {"Gone. It went on and its end came. Next", 21}, {0, 1, 2}},
        {"ended on the line below", column({"Above ends.", "Start of it", "and its end. More", "more", "more"}), 1, 0,
            {"Above ends. Start of it and its end. More", 12}, {0, 1, 2}},
        {"a broken word healed on the line below",
            column({"Above ends.", "The exam-", "ple ends. Next", "more", "more"}), 1, 4,
            {"Above ends. The example ends. Next", 16}, {0, 1, 2}},
        {"never ended: three lines each way", column({"a", "b", "c", "no end", "d"}), 3, 0, {"a b c no end d", 6},
            {0, 1, 2, 3, 4}},
        // A paragraph's gap ends the walk before the line beyond it is recognised.
        {"a gap above: the line before it stays unread",
            {line("Before the gap", 0.1, 0.1, 0.6), line("of it and", 0.1, 0.35, 0.6),
                line("its end. More", 0.1, 0.47, 0.6)},
            1, 0, {"of it and its end. More", 0}, {1, 2}},
        {"a gap below: the line after it stays unread",
            {line("Above ends.", 0.1, 0.1, 0.6), line("It runs on", 0.1, 0.22, 0.6),
                line("after the gap.", 0.1, 0.5, 0.6)},
            1, 0, {"Above ends. It runs on", 12}, {0, 1}},
        // The full stop ending the line above was a comma: the sentence goes on above it.
        {"a misread comma above", column({"Above ends.", "It stood in her city.", "which locals call home. More", "x"}),
            2, 0, {"Above ends. It stood in her city, which locals call home. More", 34}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        FakeRecognizedPage page{c.lines};
        EXPECT_EQ(MouseWordReader::paragraph(page, c.pointed, c.offset, ParagraphExtent::sentence), c.expected)
            << c.name;
        // Checked after the call, which is what fills the record.
        EXPECT_EQ(page.recognised(), c.recognised) << c.name;
    }
}

TEST(ParagraphTest, WordsReadBadlyAreReadAgainAlone)
{
    // "##" stands for another script's characters read as Latin with little confidence;
    // the offset is on "model".
    const auto call
        = FakeLine{RectF{{0.1, 0.45}, {0.8, 0.1}}, "call ## as a model.", 0.9, {0.95, 0.1, 0.95, 0.95, 0.95}};
    // The second settings accept less confidence than the first: 0.45. The rereading at 0.8
    // passes, the one at 0.3 does not.
    const auto second = RecognitionSettings{{"zh-Hans", "en-US"}, true, 0.45};
    struct Case {
        const char* name;
        // A null pointer means that there is nothing to read again with.
        const RecognitionSettings* rereading;
        std::optional<FakeLine> again;
        ParagraphText expected;
    };
    // "外滩市场，" takes five units in place of the two of "##", so the offset of "model" moves from 13
    // to 16. The last value marks the text as doubtful; it is set when the sentence keeps a badly
    // read run.
    const Case cases[] = {
        {"read again, its full-width mark made Latin", &second, FakeLine{{}, "外滩市场，", 0.8},
            {"call 外滩市场, as a model.", 13 + 3, false}},
        {"read again with too little confidence: kept, doubtful", &second, FakeLine{{}, "外滩", 0.3},
            {"call ## as a model.", 13, true}},
        {"nothing read again: kept, doubtful", &second, std::nullopt, {"call ## as a model.", 13, true}},
        {"no settings to read again with: kept, doubtful", nullptr, FakeLine{{}, "外滩", 0.9},
            {"call ## as a model.", 13, true}},
    };
    for (const auto& c : cases) {
        // Declared before the page, whose callback holds a reference to it.
        std::vector<RecognitionSettings> asked;
        FakeRecognizedPage page{{call}, [&](RectF, const RecognitionSettings& settings) {
                                    asked.push_back(settings);
                                    return c.again;
                                }};
        EXPECT_EQ(MouseWordReader::paragraph(page, 0, 13, ParagraphExtent::sentence, c.rereading), c.expected)
            << c.name;
        // One rereading for the run when there are settings for it, none otherwise, even if the
        // page could have answered.
        ASSERT_EQ(asked.size(), c.rereading ? 1u : 0u) << c.name;
        if (!c.rereading)
            continue;
        // The rereading must use the second settings, not those of the first pass.
        EXPECT_EQ(asked[0].languages, second.languages) << c.name;
        // Between the words around the run, clear of both; the line's height.
        const auto area = page.readAgainAreas().at(0);
        // The text has 19 units over a width of 0.8. The run fills units 5 and 6, with spaces at 4
        // and 7, so the area must start within unit 4 and end within unit 7.
        const double unit = 0.8 / 19;
        EXPECT_GT(area.minX(), 0.1 + 4 * unit) << c.name;
        EXPECT_LT(area.minX(), 0.1 + 5 * unit) << c.name;
        EXPECT_GT(area.maxX(), 0.1 + 7 * unit) << c.name;
        EXPECT_LT(area.maxX(), 0.1 + 8 * unit) << c.name;
        // In height the area is the line itself, with nothing added that could bring in a
        // neighbouring line.
        EXPECT_DOUBLE_EQ(area.minY(), 0.45) << c.name;
        EXPECT_DOUBLE_EQ(area.height(), 0.1) << c.name;
    }
}

TEST(ParagraphTest, AStopEndingTheLineIsCheckedAgainstTheNextLinesStart)
{
    const auto second = RecognitionSettings{{"zh-Hans", "en-US"}, true, 0.45};
    struct Case {
        const char* name;
        std::vector<FakeLine> lines;
        const RecognitionSettings* rereading;
        ParagraphText expected;
        std::set<std::size_t> recognised;
    };
    // The starting letter of the next line decides. "which" turns the stop into a comma and the
    // line is then recognised in full; "Which" leaves the stop, and the line does not count as
    // recognised though its start was looked at. The third line stays unread, as the sentence ends
    // on the second.
    const Case cases[] = {
        {"a lower-case start: the stop was a comma",
            column({"It stood in her city.", "which locals call home.", "Next one."}), &second,
            {"It stood in her city, which locals call home.", 3}, {0, 1}},
        {"a capital: the sentence ends", column({"It stood in her city.", "Which one?"}), &second,
            {"It stood in her city.", 3}, {0}},
        {"nothing to read it with: the stop stands", column({"It stood in her city.", "which locals"}), nullptr,
            {"It stood in her city.", 3}, {0}},
    };
    for (const auto& c : cases) {
        // A peek reads the first characters of the line whose row it lies in.
        const auto lines = c.lines;
        FakeRecognizedPage page{c.lines, [&](RectF area, const RecognitionSettings&) -> std::optional<FakeLine> {
                                    for (const auto& fake : lines) {
                                        // The boxes in a column do not overlap, so the middle of
                                        // an area lies in one line at most.
                                        if (fake.box.minY() <= area.midY() && area.midY() <= fake.box.maxY())
                                            return FakeLine{{}, fake.text->substr(0, 6), 0.9};
                                    }
                                    // An area between lines or beyond them reads as nothing.
                                    return std::nullopt;
                                }};
        EXPECT_EQ(MouseWordReader::paragraph(page, 0, 3, ParagraphExtent::sentence, c.rereading), c.expected) << c.name;
        EXPECT_EQ(page.recognised(), c.recognised) << c.name;
        // Each peek covers the start of its line only, not the line whole.
        for (const auto& area : page.readAgainAreas()) {
            // The area must not start to the right of the line, or the first letter, which
            // decides, could be missed.
            EXPECT_LE(area.minX(), 0.1) << c.name;
            // The lines are 0.6 wide, so a peek may not reach their middle.
            EXPECT_LT(area.maxX(), 0.1 + 0.6 / 2) << c.name;
        }
    }
}

TEST(ParagraphTest, OnlyTheSentencesOwnWordsReadBadlyAreReadAgain)
{
    // "##": another script's characters read as Latin with little confidence, in the
    // sentence before the one of "model".
    const auto call = FakeLine{
        RectF{{0.1, 0.45}, {0.8, 0.1}}, "Call ## now. The model works.", 0.9, {0.95, 0.1, 0.95, 0.95, 0.95, 0.95}};
    // Settings for reading again are given in both cases, so what differs is the sentence pointed
    // at.
    const auto second = RecognitionSettings{{"zh-Hans", "en-US"}, true, 0.45};
    struct Case {
        const char* name;
        std::size_t offset;
        ParagraphText expected;
        std::size_t readAgain;
    };
    // Offset 17 is on "model" in the second sentence, offset 8 on "now" in the first, which holds
    // "##". The offset stays 8 after the rereading because "外滩" has two units, as "##" has.
    const Case cases[] = {
        {"another sentence's run stays as read, casting no doubt", 17, {"Call ## now. The model works.", 17}, 0},
        {"the sentence's own run is read again", 8, {"Call 外滩 now. The model works.", 8}, 1},
    };
    for (const auto& c : cases) {
        // The callback would answer for any area, so an unwanted rereading would change the text
        // as well as the count.
        FakeRecognizedPage page{{call}, [](RectF, const RecognitionSettings&) {
                                    return std::optional<FakeLine>{FakeLine{{}, "外滩", 0.8}};
                                }};
        EXPECT_EQ(MouseWordReader::paragraph(page, 0, c.offset, ParagraphExtent::sentence, &second), c.expected)
            << c.name;
        // The count shows that the other sentence's run was not even tried, not merely that its
        // result was dropped.
        EXPECT_EQ(page.readAgainAreas().size(), c.readAgain) << c.name;
    }
}

} // namespace
} // namespace velmora

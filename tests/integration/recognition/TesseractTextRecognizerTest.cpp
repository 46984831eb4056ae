/*
 * Draws known text with renderText, has the Tesseract recogniser read it, and compares the text
 * and word boxes that come back with what went in. A picture goes through strip to analyse, which
 * gives a page, and the page hands out one candidate per line. Later tests put MouseWordReader on
 * top, where a pointer picks the word and its sentence may be joined from several lines. EagerPage
 * and CountingPage wrap real pages to compare reading ahead with reading on demand. Positions are
 * normalised to the picture, so boxes drawn at one scale can be held against boxes read at
 * another.
 */
#include "system/TesseractTextRecognizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <thread>

#include "reading/MouseWordReader.h"
#include "support/RenderedText.h"

namespace velmora {
namespace {

// The line breaks fall inside sentences on purpose: the first sentence ends in the second line and
// the next one runs on into the third, so a word's sentence has to be joined across lines.
const std::vector<std::string> kParagraph{
    "The quick brown fox jumps over",
    "the lazy dog. Then it sleeps",
    "in the warm afternoon sun.",
};

// A page that recognises every line before it is used: what the lazy page must equal.
class EagerPage final : public RecognizedPage {
public:
    explicit EagerPage(std::unique_ptr<RecognizedPage> page) : m_page(std::move(page))
    {
        // Lines are asked for in order, so entry n belongs to line n. A line without a candidate
        // still takes its place, as an empty optional.
        for (std::size_t line = 0; line < m_page->lineCount(); ++line)
            m_candidates.push_back(m_page->candidate(line));
    }
    [[nodiscard]] std::size_t lineCount() const override { return m_page->lineCount(); }
    [[nodiscard]] RectF lineBox(std::size_t line) const override { return m_page->lineBox(line); }
    [[nodiscard]] std::optional<RecognizedCandidate> candidate(std::size_t line) override
    {
        // The page underneath is not asked again, and at() throws for a line beyond lineCount.
        return m_candidates.at(line);
    }

private:
    std::unique_ptr<RecognizedPage> m_page;
    std::vector<std::optional<RecognizedCandidate>> m_candidates;
};

// Counts the lines asked for.
class CountingPage final : public RecognizedPage {
public:
    explicit CountingPage(std::unique_ptr<RecognizedPage> page) : m_page(std::move(page)) { }
    [[nodiscard]] std::size_t lineCount() const override { return m_page->lineCount(); }
    [[nodiscard]] RectF lineBox(std::size_t line) const override { return m_page->lineBox(line); }
    [[nodiscard]] std::optional<RecognizedCandidate> candidate(std::size_t line) override
    {
        asked.insert(line);
        return m_page->candidate(line);
    }
    // A set, so a line asked for twice counts once. Questions about lineCount and lineBox are not
    // recorded.
    std::set<std::size_t> asked;

private:
    std::unique_ptr<RecognizedPage> m_page;
};

// A captured strip as the reader sees it: 1× pixels, doubled for reading.
Image strip(const RenderedText& rendered)
{
    return MouseWordReader::readableScale(rendered.image, 1);
}

TEST(TesseractTextRecognizerTest, ReadsRenderedLinesWithTheirWordBoxes)
{
    TesseractTextRecognizer recognizer;
    for (const auto* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
        SCOPED_TRACE(family);
        const auto rendered = renderText(kParagraph, 400, 80, TextStyle{family, 13});
        const auto image = strip(rendered);
        const auto page = recognizer.analyse(image, MouseWordReader::firstPass);
        // Stops the test here on a wrong count, because the loop below uses the same index for the
        // page, kParagraph and the drawn lines.
        ASSERT_EQ(page->lineCount(), kParagraph.size());
        for (std::size_t line = 0; line < kParagraph.size(); ++line) {
            const auto candidate = page->candidate(line);
            ASSERT_TRUE(candidate);
            EXPECT_EQ(candidate->text, kParagraph[line]);
            EXPECT_GT(candidate->confidence, 0.7);
            // The first word's box lies where it was drawn (normalised).
            const auto& drawn = rendered.lines[line].front().pixels;
            // The range counts UTF-16 units while size() counts bytes. The two agree here because
            // the first words are plain ASCII.
            const auto box = candidate->boxFor(Utf16Range{0, rendered.lines[line].front().text.size()});
            ASSERT_TRUE(box);
            // The drawn box is in the pixels of the 400 by 80 picture, so dividing by its size
            // gives the page's scale, whatever strip did to the picture. The tolerances come to
            // 0.02 * 400 = 8 pixels across and 0.06 * 80 = 4.8 pixels down.
            EXPECT_NEAR(box->minX(), drawn.minX() / 400, 0.02);
            EXPECT_NEAR(box->midY(), (drawn.minY() + drawn.height() / 2) / 80, 0.06);
        }
    }
}

std::size_t processThreads()
{
    // Linux lists one entry per thread of the process in this folder, so the number of entries is
    // the number of threads, the caller's included.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator{"/proc/self/task"}, std::filesystem::directory_iterator{}));
}

TEST(TesseractTextRecognizerTest, EveryCallingThreadRecognisesWithoutStartingThreadsOfItsOwn)
{
    // The reader recognises on whichever worker thread is free: none of them may leave
    // a team of threads behind, which would spin against the next recognition.
    TesseractTextRecognizer recognizer;
    const auto image = strip(renderText(kParagraph, 400, 80, TextStyle{"DejaVu Sans", 13}));
    // The workers run one after the other, each joined before the next starts, so neither is
    // counted in the other's numbers. The second one comes to a recogniser that has already read
    // on a thread that is now gone.
    for (int worker = 0; worker < 2; ++worker) {
        SCOPED_TRACE(worker);
        std::size_t before = 0;
        std::size_t after = 0;
        std::optional<RecognizedCandidate> read;
        std::thread thread{[&] {
            before = processThreads();
            const auto page = recognizer.analyse(image, MouseWordReader::firstPass);
            // The candidate is kept outside the thread and so outlives the page. A page without
            // lines leaves it empty, which the assertion after the join reports on the test's own
            // thread.
            read = page->lineCount() > 0 ? page->candidate(0) : std::nullopt;
            // Counted while the page still exists. The worker itself is in both counts, so equal
            // numbers mean that the recognition left no further thread running.
            after = processThreads();
        }};
        thread.join();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->text, kParagraph[0]);
        EXPECT_EQ(after, before);
    }
}

TEST(TesseractTextRecognizerTest, PagesOfOneSettingEachKeepTheirOwnPicture)
{
    // Engines are shared by the reading threads (one started ahead on one thread serves a
    // reading on another), and a page keeps its engine until it is dropped: a later
    // picture, even on the same thread, never replaces an earlier page's.
    TesseractTextRecognizer recognizer;
    std::thread prewarming{[&] { recognizer.prewarm(MouseWordReader::firstPass); }};
    prewarming.join();
    const std::vector<std::string> first{"The quick brown fox"};
    const std::vector<std::string> second{"jumps over the lazy dog"};
    // Both pages are made before either is read, so the first line is recognised after the second
    // picture has come in. The pictures are temporaries that end with their statements, so the
    // pages cannot lean on the caller's copy.
    const auto earlier = recognizer.analyse(strip(renderText(first, 400, 40)), MouseWordReader::firstPass);
    const auto later = recognizer.analyse(strip(renderText(second, 400, 40)), MouseWordReader::firstPass);
    ASSERT_EQ(earlier->lineCount(), 1u);
    ASSERT_EQ(later->lineCount(), 1u);
    const auto earlierLine = earlier->candidate(0);
    const auto laterLine = later->candidate(0);
    ASSERT_TRUE(earlierLine);
    ASSERT_TRUE(laterLine);
    EXPECT_EQ(earlierLine->text, first[0]);
    EXPECT_EQ(laterLine->text, second[0]);
}

TEST(TesseractTextRecognizerTest, APassFindsThePointedWordAndItsSentenceAcrossLines)
{
    TesseractTextRecognizer recognizer;
    const auto rendered = renderText(kParagraph, 400, 80);
    const auto read = MouseWordReader::recognitionPass(
        recognizer, strip(rendered), rendered.pointerOn(1, 1), MouseWordReader::firstPass);
    ASSERT_TRUE(read);
    // The last number is where the word starts in the joined sentence: "The quick brown fox jumps
    // over the " is 35 characters long, so "lazy" begins at 35. The line break counts as one
    // space.
    EXPECT_EQ(read->reading,
        (PointedReading{MouseWord{
            "lazy", "The quick brown fox jumps over the lazy dog.", std::string{MouseWordReader::pictureSource}, 35}}));
}

TEST(TesseractTextRecognizerTest, RecognisingOnlyWhatThePassNeedsGivesWhatRecognisingAllGives)
{
    TesseractTextRecognizer recognizer;
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i)
        lines.push_back(i % 2 ? "several words of text. Another sentence" : "begins here and goes on for a while.");
    const auto rendered = renderText(lines, 420, 260, TextStyle{"DejaVu Sans", 13, 1.45});
    const auto image = strip(rendered);
    const auto ink = BorderInk::of(image);
    // The cast comes before the division because both sizes are integers: 420 by 260 gives about
    // 1.62 and would otherwise be cut to 1.
    const double aspect = static_cast<double>(image.width) / image.height;
    // Every line recognised once, up front; its engine is the lazy pages' too, so the
    // eager page is read out before any lazy one is made.
    EagerPage eager{recognizer.analyse(image, MouseWordReader::firstPass)};
    ASSERT_EQ(eager.lineCount(), lines.size());
    for (const auto& [line, word] : {std::pair{5ul, 1ul}, {6ul, 3ul}, {0ul, 0ul}, {11ul, 5ul}}) {
        SCOPED_TRACE(std::to_string(line) + "/" + std::to_string(word));
        const auto pointer = rendered.pointerOn(line, word);
        const auto expected = MouseWordReader::pickWord(eager, ink, aspect, pointer, MouseWordReader::firstPass);
        // A new page and a new count for each pointer, so lines asked for in an earlier round
        // neither help this one nor count against it.
        CountingPage lazy{recognizer.analyse(image, MouseWordReader::firstPass)};
        const auto got = MouseWordReader::pickWord(lazy, ink, aspect, pointer, MouseWordReader::firstPass);
        EXPECT_EQ(got, expected);
        // Two empty results would compare equal as well, so the comparison above says something
        // only once a word was really found.
        ASSERT_TRUE(got && got->reading.isWord());
        // The pointed line and at most three lines each way for its paragraph.
        EXPECT_LE(lazy.asked.size(), 7u);
    }
}

// Two columns side by side, as on a page with a sidebar: a word's sentence comes from its
// own column, never across the gap.
TEST(TesseractTextRecognizerTest, AWordInTwoColumnsTakesItsSentenceFromItsOwnColumn)
{
    // The two columns have seven rows each, drawn at the same height. Joined straight across, row
    // 2 would read "The quick brown fox jumps over Rain fell on the quiet town", which is the
    // mixture the expected sentences rule out.
    const std::vector<std::string> left{"Some words come first here.", "A new sentence starts now.",
        "The quick brown fox jumps over", "the lazy dog. Then it sleeps", "in the warm afternoon sun.",
        "More text follows after it", "and ends the column here."};
    const std::vector<std::string> right{"A second column of text", "stands beside the first one.",
        "Rain fell on the quiet town", "harbour all night. Boats", "rocked at their moorings.",
        "Nobody came out to look", "until the morning light."};
    const auto first = renderText(left, 300, 160);
    const auto second = renderText(right, 300, 160);
    // The left picture fills columns 0 to 299 and the right one 300 to 599. Both are 160 high, so
    // a row keeps its y.
    auto both = Image::filled(600, 160, 255, 255, 255);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 300; ++x) {
            const auto* p = first.image.pixel(x, y);
            both.setPixel(x, y, p[0], p[1], p[2]);
            const auto* q = second.image.pixel(x, y);
            both.setPixel(300 + x, y, q[0], q[1], q[2]);
        }
    }
    // These pointers are normalised to a 300 pixel picture, while the joined one is 600 wide. In
    // the table x is therefore halved, and the right column is moved by 0.5: x = 0.2 is pixel 60
    // of the right picture, pixel 360 of the joined one, and 0.5 + 0.1 = 0.6.
    const auto leftPointer = first.pointerOn(3, 1);
    const auto rightPointer = second.pointerOn(3, 0);
    const struct {
        PointF pointer;
        const char* word;
        const char* sentence;
    } cases[] = {
        {{leftPointer.x / 2, leftPointer.y}, "lazy", "The quick brown fox jumps over the lazy dog."},
        {{0.5 + rightPointer.x / 2, rightPointer.y}, "harbour", "Rain fell on the quiet town harbour all night."},
    };
    TesseractTextRecognizer recognizer;
    // The list of drawn lines can stay empty because strip uses only the image, and the pointers
    // were worked out from the separate pictures.
    const auto image = strip(RenderedText{both, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto read = MouseWordReader::recognitionPass(recognizer, image, c.pointer, MouseWordReader::firstPass);
        ASSERT_TRUE(read && read->reading.isWord());
        EXPECT_EQ(read->reading.word().word, c.word);
        EXPECT_EQ(read->reading.word().context, c.sentence);
    }
}

TEST(TesseractTextRecognizerTest, ChineseAndEnglishReadTogetherInTheSecondPass)
{
    TesseractTextRecognizer recognizer;
    const auto rendered = renderText({"Read this word now."}, 300, 40);
    const auto read = MouseWordReader::recognitionPass(
        recognizer, strip(rendered), rendered.pointerOn(0, 2), MouseWordReader::secondPass);
    ASSERT_TRUE(read && read->reading.isWord());
    EXPECT_EQ(read->reading.word().word, "word");
}

TEST(TesseractTextRecognizerTest, AChineseWordInAnEnglishLineIsNeverSentAsAnEnglishWord)
{
    // The English pass reads the Chinese characters as Latin letters of little confidence.
    TesseractTextRecognizer recognizer;
    for (const int pixels : {12, 16}) {
        SCOPED_TRACE(pixels);
        const auto rendered = renderText(
            {"The harbour board, 他们说会议 council will meet again."}, 600, 40, TextStyle{"DejaVu Serif", pixels});
        try {
            // Word 3 is the Chinese one. Two outcomes are accepted: a reading that is not a word,
            // or an error of kind unavailable. An English word in its place fails the test, and so
            // does an error of another kind.
            const auto reading
                = MouseWordReader::recognizeReading(recognizer, strip(rendered), rendered.pointerOn(0, 3));
            EXPECT_FALSE(reading.isWord()) << reading.word().word;
        } catch (const MouseWordError& error) {
            EXPECT_EQ(error.kind(), MouseWordError::Kind::unavailable);
        }
        // Outside the try block, so an exception here fails the test: the English word right after
        // the Chinese one has to be read.
        const auto beside = MouseWordReader::recognizeReading(recognizer, strip(rendered), rendered.pointerOn(0, 4));
        ASSERT_TRUE(beside.isWord());
        EXPECT_EQ(beside.word().word, "council");
    }
}

TEST(TesseractTextRecognizerTest, AnEnglishWordBesideChineseComesWithItsSentenceOnLightAndDark)
{
    TesseractTextRecognizer recognizer;
    const auto rendered = renderText({"They call it 上海市场, a market."}, 360, 40, TextStyle{"DejaVu Serif", 16});
    auto dark = rendered.image; // light text on a dark theme
    // White paper (255) becomes black (0) and dark ink becomes light, while the words stay where
    // they were, so the same pointer serves both pictures.
    for (auto& value : dark.rgba)
        value = static_cast<std::uint8_t>(255 - value);
    for (const auto& [name, image] : {std::pair{"light", rendered.image}, std::pair{"dark", dark}}) {
        SCOPED_TRACE(name);
        const auto reading = MouseWordReader::recognizeReading(
            recognizer, MouseWordReader::readableScale(image, 1), rendered.pointerOn(0, 5));
        ASSERT_TRUE(reading.isWord());
        EXPECT_EQ(reading.word().word, "market");
        // The English words beside the Chinese ones may read less well in the pass that
        // reads both; the Chinese word stands as written, without spaces.
        EXPECT_NE(reading.word().context.find("上海市场, a market."), std::string::npos) << reading.word().context;
    }
}

TEST(TesseractTextRecognizerTest, APartOfALineIsReadAgainAloneWithAnotherPassWhereItStands)
{
    // The Chinese word of a line the English pass reads, read again with the second pass's
    // engine: the area and the boxes read are the page's (normalised).
    TesseractTextRecognizer recognizer;
    const auto rendered = renderText({"They call it 上海市场 a market."}, 360, 40, TextStyle{"DejaVu Serif", 16});
    const auto& word = rendered.lines.at(0).at(3);
    ASSERT_EQ(word.text, "上海市场");
    const auto& before = rendered.lines[0][2].pixels;
    const auto& after = rendered.lines[0][4].pixels;
    // The area's sides lie halfway through the gaps to the neighbouring words. If the word before
    // ended at pixel 100 and this one began at 108, the left side would be 104 / 360, about 0.289.
    // That leaves some room around the characters without touching another word.
    const double left = (before.maxX() + word.pixels.minX()) / 2 / 360;
    const double right = (word.pixels.maxX() + after.minX()) / 2 / 360;
    const RectF area{{left, word.pixels.minY() / 40}, {right - left, word.pixels.height() / 40}};
    const auto page = recognizer.analyse(strip(rendered), MouseWordReader::firstPass);
    const auto again = page->readAgain(area, MouseWordReader::secondPass);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "上海市场");
    EXPECT_GT(again->confidence, MouseWordReader::secondPass.trust);
    // Four characters of one UTF-16 unit each. The byte length of the string, 12, would be the
    // wrong range here.
    const auto box = again->boxFor(Utf16Range{0, 4});
    ASSERT_TRUE(box);
    // Holds only if the box was carried back from the cut-out part to the whole page, since both
    // sides are compared in the page's scale.
    EXPECT_GE(box->minX(), area.minX());
    EXPECT_LE(box->maxX(), area.maxX());
    // Half the area's height either way means that the middle of the box lies within the area.
    EXPECT_NEAR(box->midY(), area.midY(), area.height() / 2);
}

TEST(TesseractTextRecognizerTest, ABlankPictureHasNoLines)
{
    TesseractTextRecognizer recognizer;
    // White paper is a valid picture and gives a page with nothing on it. An image without pixels,
    // below, is refused with an exception instead.
    const auto page = recognizer.analyse(Image::filled(200, 60, 255, 255, 255), MouseWordReader::firstPass);
    EXPECT_EQ(page->lineCount(), 0u);
    EXPECT_THROW((void)recognizer.analyse(Image{}, MouseWordReader::firstPass), TextRecognitionError);
}

} // namespace
} // namespace velmora

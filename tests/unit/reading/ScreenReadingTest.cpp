/*
 * Checks the steps from a pointer position to a word: choosing the strip of screen to capture,
 * sizing and enlarging its picture, classifying a capture failure, and recognizing text in one or
 * two passes. The recognition tests script a fake recognizer, which returns lines according to the
 * first language in the settings it receives. They then compare the resulting word or choice and
 * the number of passes recorded.
 */
#include <gtest/gtest.h>

#include "reading/MouseWordReader.h"
#include "support/FakeTextRecognizer.h"
#include "support/Log.h"

namespace velmora {
namespace {

RectF rect(double x, double y, double width, double height)
{
    return RectF{{x, y}, {width, height}};
}

TEST(ScreenReadingTest, TheCropIsAStripAroundThePointerInsideTheWindowsVisiblePart)
{
    struct Case {
        const char* name;
        PointF pointer;
        RectF display;
        RectF window;
        std::optional<RectF> expected;
    };
    // The full strip is 1200 by 180 points around the pointer: (1000, 500) gives 1000 - 600 = 400
    // and 500 - 90 = 410. At a window edge it moves inward at full size, so x 300 gives 200
    // instead of -300, and y 990 gives 1000 - 180 = 820. It shrinks when the visible part of the
    // window is smaller than the strip.
    const Case cases[] = {
        {"middle of a large window", {1000, 500}, rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1080),
            rect(400, 410, 1200, 180)},
        {"100 points from the window's left edge", {300, 500}, rect(0, 0, 1920, 1080), rect(200, 100, 1600, 900),
            rect(200, 410, 1200, 180)},
        {"near the window's bottom", {1000, 990}, rect(0, 0, 1920, 1080), rect(200, 100, 1600, 900),
            rect(400, 820, 1200, 180)},
        {"a small window gives a smaller strip", {300, 300}, rect(0, 0, 1920, 1080), rect(200, 250, 500, 100),
            rect(200, 250, 500, 100)},
        {"only the part on the pointer's display counts", {1900, 500}, rect(0, 0, 1920, 1080),
            rect(1850, 100, 800, 800), std::nullopt}, // 70 points on this display
        {"a window 40 points high is enough", {300, 120}, rect(0, 0, 1920, 1080), rect(200, 100, 400, 40),
            rect(200, 100, 400, 40)},
        {"39 points high is not", {300, 120}, rect(0, 0, 1920, 1080), rect(200, 100, 400, 39), std::nullopt},
        {"a window off the display", {300, 120}, rect(0, 0, 1920, 1080), rect(2000, 100, 400, 400), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MouseWordReader::ocrCrop(c.pointer, c.display, c.window), c.expected) << c.name;
}

TEST(ScreenReadingTest, CaptureSizeFollowsTheRoundedScaleAndSmallScalesAreReadDoubled)
{
    const auto crop = rect(0, 0, 1200, 180);
    using Size = MouseWordReader::PixelSize;
    EXPECT_EQ(MouseWordReader::captureSize(crop, 1), (Size{1200, 180}));
    EXPECT_EQ(MouseWordReader::captureSize(crop, 2), (Size{2400, 360}));
    // The scale is rounded before it multiplies the crop, so 1.5 counts as 2.
    EXPECT_EQ(MouseWordReader::captureSize(crop, 1.5), (Size{2400, 360}));
    // 0.4 would round to 0 and give an empty picture, so the scale is held at 1.
    EXPECT_EQ(MouseWordReader::captureSize(crop, 0.4), (Size{1200, 180}));
    // Fractions of a pixel are cut off: 100.7 becomes 100, not 101.
    EXPECT_EQ(MouseWordReader::captureSize(rect(0, 0, 100.7, 50.2), 1), (Size{100, 50}));

    // One black corner on white shows that doubling keeps positions and also interpolates; plain
    // pixel repetition would leave (1, 1) at 0 as well.
    auto image = Image::filled(3, 2, 255, 255, 255);
    image.setPixel(0, 0, 0, 0, 0);
    const auto doubled = MouseWordReader::readableScale(image, 1);
    EXPECT_EQ(doubled.width, 6);
    EXPECT_EQ(doubled.height, 4);
    EXPECT_EQ(doubled.pixel(0, 0)[0], 0); // the corner stays dark
    EXPECT_EQ(doubled.pixel(5, 3)[0], 255);
    EXPECT_GT(doubled.pixel(1, 1)[0], 0); // its neighbour blends
    EXPECT_EQ(MouseWordReader::readableScale(image, 1.5), image);
    EXPECT_EQ(MouseWordReader::readableScale(image, 2), image);
}

TEST(ScreenReadingTest, OnlyADeclinedCaptureMeansPermission)
{
    // Must exist before the first captureFailure call, because the log lines checked at the end
    // are written during those calls.
    const ScopedLogCapture log;
    const auto declined
        = std::make_exception_ptr(ScreenCaptureError{ScreenCaptureError::Kind::declined, "capture", -3801, "declined"});
    EXPECT_EQ(MouseWordReader::captureFailure(declined).kind(), MouseWordError::Kind::permission);
    const auto failed = std::make_exception_ptr(ScreenCaptureError{ScreenCaptureError::Kind::failed, "X11", 8, "bad"});
    EXPECT_EQ(MouseWordReader::captureFailure(failed).kind(), MouseWordError::Kind::unavailable);
    const auto timedOut = std::make_exception_ptr(MouseWordError{MouseWordError::Kind::unavailable});
    EXPECT_EQ(MouseWordReader::captureFailure(timedOut).kind(), MouseWordError::Kind::unavailable);
    EXPECT_TRUE(log.sink().contains("Screen capture failed: capture -3801"));
    EXPECT_TRUE(log.sink().contains("Screen capture failed: X11 8"));
}

TEST(ScreenReadingTest, TheSecondPassRunsOnlyWithoutAWordOrATrustedChoice)
{
    // A line at the pointer (a word when trusted, else a choice) or just above it (a
    // choice); the line's first word names the pass.
    const auto at = [](std::string name, double confidence) {
        return std::vector<FakeLine>{{RectF{{0.3, 0.45}, {0.4, 0.1}}, name + " words here.", confidence}};
    };
    // The box spans y 0.36 to 0.46 and so ends 0.04 short of the pointer's 0.5: near enough for a
    // choice, but not a word under the pointer.
    const auto above = [](std::string name, double confidence) {
        return std::vector<FakeLine>{{RectF{{0.3, 0.36}, {0.4, 0.1}}, name + " words here.", confidence}};
    };
    const auto far = std::vector<FakeLine>{{RectF{{0.3, 0.05}, {0.4, 0.1}}, "Far away.", 0.9}};
    // The pointed word read well in a line with a word read badly (another script).
    const auto doubtful = [](std::string name, std::string pointed) {
        // The last three numbers are confidences for the three words in order, so the name gets
        // 0.1 and the pointed word in the middle 0.95.
        return std::vector<FakeLine>{
            {RectF{{0.3, 0.45}, {0.4, 0.1}}, name + " " + pointed + " here.", 0.8, {0.1, 0.95, 0.95}}};
    };
    struct Case {
        const char* name;
        std::vector<FakeLine> first;
        std::vector<FakeLine> second;
        std::string expected;
        std::size_t passes;
    };
    // A first-pass choice of 0.8 stands, while one of 0.5 calls for the second pass. The passes
    // trust words differently: 0.69 is too low in the first, yet 0.6 makes a word in the second.
    // Between two choices the second must be strictly better to win. A doubtful sentence gives way
    // when the second pass reads the same pointed word, and stays when it reads "other" instead of
    // "words".
    const Case cases[] = {
        {"a word at once", at("first", 0.9), {}, "word first", 1},
        {"a choice of 0.8 at once", above("first", 0.8), at("second", 0.9), "choice first", 1},
        {"an untrusted word, then the second pass's word", at("first", 0.69), at("second", 0.6), "word second", 2},
        {"equal choices keep the first", above("first", 0.5), above("second", 0.5), "choice first", 2},
        {"a better second choice", above("first", 0.5), above("second", 0.6), "choice second", 2},
        {"nothing, then a choice", {}, above("second", 0.3), "choice second", 2},
        {"a choice, then nothing", above("first", 0.3), far, "choice first", 2},
        {"nothing twice", far, far, "unavailable", 2},
        {"a doubtful sentence, then the second pass's for the same word", doubtful("first", "words"), at("second", 0.9),
            "word second", 2},
        {"a doubtful sentence kept when the second pass reads another word", doubtful("first", "words"),
            doubtful("second", "other"), "word first", 2},
    };
    for (const auto& c : cases) {
        FakeTextRecognizer recognizer;
        recognizer.script = [&](const RecognitionSettings& settings) {
            return settings.languages.front() == "en-US" ? c.first : c.second;
        };
        std::string got;
        try {
            const auto reading = MouseWordReader::recognizeReading(
                recognizer, Image::filled(400, 60, 255, 255, 255), PointF{0.5, 0.5});
            const auto& text = reading.isWord() ? reading.word().context : reading.choice().text;
            got = (reading.isWord() ? "word " : "choice ") + text.substr(0, text.find(' '));
        } catch (const MouseWordError& error) {
            // With neither a word nor a choice the reader throws, and the error's text is compared
            // like any other result.
            got = error.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(recognizer.passes.size(), c.passes) << c.name;
    }
    // The script above tells the passes apart by their first language, so the order matters: with
    // en-US in front, both passes would get the first pass's lines.
    EXPECT_EQ(MouseWordReader::secondPass.languages, (std::vector<std::string>{"zh-Hans", "en-US"}));
    EXPECT_TRUE(MouseWordReader::secondPass.languageCorrection);
}

TEST(ScreenReadingTest, WordsReadBadlyAndReadAgainSpareTheSecondPass)
{
    // The pointed word read well in a line with a word read badly (another script), which
    // the first pass reads again alone with the second pass's settings.
    const auto first
        = std::vector<FakeLine>{{RectF{{0.3, 0.45}, {0.4, 0.1}}, "first words here.", 0.8, {0.1, 0.95, 0.95}}};
    const auto second = std::vector<FakeLine>{{RectF{{0.3, 0.45}, {0.4, 0.1}}, "second words here.", 0.9}};
    struct Case {
        const char* name;
        double confidence;
        std::string expected;
        std::size_t passes;
    };
    // The pointed word is the same in both cases; the confidence of the word read again decides
    // the sentence. At 0.9 its text replaces "first" in the first pass's sentence, while at 0.3 a
    // full second pass supplies the sentence.
    const Case cases[] = {
        {"read again well: its sentence, one pass", 0.9, "外滩 words here.", 1},
        {"read again badly: the second pass's sentence", 0.3, "second words here.", 2},
    };
    for (const auto& c : cases) {
        FakeTextRecognizer recognizer;
        recognizer.script = [&](const RecognitionSettings& settings) {
            return settings.languages.front() == "en-US" ? first : second;
        };
        std::vector<std::string> rereadWith;
        recognizer.reread = [&](RectF, const RecognitionSettings& settings) {
            rereadWith.push_back(settings.languages.front());
            return std::optional<FakeLine>{FakeLine{{}, "外滩", c.confidence}};
        };
        const auto reading
            = MouseWordReader::recognizeReading(recognizer, Image::filled(400, 60, 255, 255, 255), PointF{0.5, 0.5});
        ASSERT_TRUE(reading.isWord()) << c.name;
        EXPECT_EQ(reading.word().word, "words") << c.name;
        EXPECT_EQ(reading.word().context, c.expected) << c.name;
        EXPECT_EQ(recognizer.passes.size(), c.passes) << c.name;
        // One entry in both cases: of the three words, the one at 0.1 is read again. That reading
        // is not counted in passes, which is why the good case stays at 1.
        EXPECT_EQ(rereadWith, std::vector<std::string>{"zh-Hans"}) << c.name;
    }
}

TEST(ScreenReadingTest, ARecognitionFailureFailsThePass)
{
    FakeTextRecognizer recognizer;
    recognizer.fail = true;
    // The recognizer's own error comes through, not the MouseWordError that two passes without a
    // usable line give.
    EXPECT_THROW((void)MouseWordReader::recognizeReading(recognizer, Image::filled(40, 40, 255, 255, 255), {0.5, 0.5}),
        TextRecognitionError);
}

} // namespace
} // namespace velmora

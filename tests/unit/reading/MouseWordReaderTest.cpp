#include "reading/MouseWordReader.h"

#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "support/FakeAccessibility.h"
#include "support/FakeTextRecognizer.h"
#include "support/FakeWindowCapture.h"
#include "support/FakeWindowList.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

constexpr std::int32_t kOtherPID = 777;
constexpr std::uint32_t kWindow = 42;
const RectF kScreen{{0, 0}, {1920, 1080}};
const PointF kPointer{600, 400}; // the middle of its crop: (0.5, 0.5) in the picture
const RectF kNear{{595, 395}, {30, 12}};

ListedWindow listedWindow(std::uint32_t number = kWindow, std::int32_t pid = kOtherPID, std::int64_t layer = 0)
{
    return ListedWindow{pid, 1.0, kScreen, layer, number, "Editor"};
}

enum class Accessible { word, choice, nothing, untrusted, password, passwordInWindow };
enum class Picture { word, choice, nothing, declined, failing };

class MouseWordReaderTest : public ::testing::Test {
protected:
    ManualExecutor ui;
    FakeWindowList windows;
    FakePointerAccessibility accessibility;
    FakeWindowCapture capture;
    FakeTextRecognizer recognizer;
    MouseWordReader reader{MouseWordReaderServices{windows, accessibility, capture, recognizer, ui, ui}};

    MouseWordReaderTest()
    {
        windows.pointer = kPointer;
        windows.listed = {listedWindow()};
    }

    MouseWordTarget target() const { return MouseWordTarget{kPointer, 1, kOtherPID, kScreen, kWindow, kScreen}; }

    void script(Accessible accessible, Picture picture)
    {
        auto element = std::make_shared<FakeElementScript>();
        element->role = "text";
        element->text = "Accessible words here.";
        element->offsetAtPoint = 11;
        element->anyBounds = accessible == Accessible::word ? kNear : RectF{{900, 900}, {10, 10}};
        element->bounds[{11, 1}] = kNear;
        element->secure = accessible == Accessible::password;
        accessibility.pointed = accessible == Accessible::nothing ? nullptr : element;
        accessibility.isTrusted = accessible != Accessible::untrusted;
        accessibility.secureEntry = accessible == Accessible::passwordInWindow;

        recognizer.script = [picture](const RecognitionSettings&) {
            switch (picture) {
            case Picture::word:
                return std::vector<FakeLine>{{RectF{{0.3, 0.45}, {0.4, 0.1}}, "Screen word here.", 0.9}};
            case Picture::choice:
                return std::vector<FakeLine>{{RectF{{0.3, 0.45}, {0.4, 0.1}}, "Screen word here.", 0.3}};
            default:
                return std::vector<FakeLine>{};
            }
        };
        recognizer.fail = picture == Picture::failing;
        if (picture == Picture::declined)
            capture.error = std::make_exception_ptr(
                ScreenCaptureError{ScreenCaptureError::Kind::declined, "capture", -3801, "declined"});
    }

    // The reading, or the error it failed with, as text for a table.
    std::string readingOf(const MouseWordTarget& pointed)
    {
        auto task = Task<PointedReading>::spawnCallable(
            ui, [this, pointed]() -> Awaitable<PointedReading> { co_return co_await reader.read(pointed); });
        ui.runUntilIdle();
        if (!task.isDone())
            return "unfinished";
        try {
            const auto reading = task.resultForTesting();
            if (reading.isWord())
                return "word " + reading.word().word + " / " + reading.word().source;
            return "choice " + reading.choice().text;
        } catch (const MouseWordError& error) {
            return error.what();
        } catch (const TextRecognitionError&) {
            return "recognition error";
        }
    }
};

TEST_F(MouseWordReaderTest, AccessibilityFirstThenThePicture)
{
    struct Case {
        Accessible accessible;
        bool permitted;
        Picture picture;
        std::string expected;
        bool captured;
    };
    const std::string accessibleWord = "word words / 辅助功能取词";
    const std::string accessibleChoice = "choice Accessible words here.";
    const std::string pictureWord = "word word / 本机局部图片取词";
    const std::string pictureChoice = "choice Screen word here.";
    const Case cases[] = {
        {Accessible::word, true, Picture::word, accessibleWord, false},
        {Accessible::choice, false, Picture::word, accessibleChoice, false},
        {Accessible::nothing, false, Picture::word, "permission", false},
        {Accessible::choice, true, Picture::word, pictureWord, true},
        {Accessible::choice, true, Picture::choice, accessibleChoice, true},
        {Accessible::choice, true, Picture::nothing, accessibleChoice, true},
        {Accessible::nothing, true, Picture::nothing, "unavailable", true},
        {Accessible::nothing, true, Picture::choice, pictureChoice, true},
        {Accessible::untrusted, true, Picture::word, pictureWord, true},
        {Accessible::password, true, Picture::word, "unsafeTarget", false},
        {Accessible::passwordInWindow, true, Picture::word, "unsafeTarget", false},
        {Accessible::nothing, true, Picture::declined, "permission", true},
        {Accessible::choice, true, Picture::declined, "permission", true},
        {Accessible::choice, true, Picture::failing, "recognition error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        accessibility = FakePointerAccessibility{};
        capture = FakeWindowCapture{};
        recognizer = FakeTextRecognizer{};
        windows.permitted = c.permitted;
        script(c.accessible, c.picture);
        EXPECT_EQ(readingOf(target()), c.expected);
        EXPECT_EQ(!capture.requests.empty(), c.captured);
    }
}

TEST_F(MouseWordReaderTest, PrewarmingStartsTheFirstPassOnceAndOnlyWhereThePictureMayBeRead)
{
    windows.permitted = false;
    reader.prewarm();
    ui.runUntilIdle();
    EXPECT_TRUE(recognizer.prewarms.empty());

    windows.permitted = true;
    recognizer.fail = true; // left to the reading that needs the engine
    reader.prewarm();
    reader.prewarm();
    ui.runUntilIdle();
    ASSERT_EQ(recognizer.prewarms.size(), 1u);
    EXPECT_EQ(recognizer.prewarms[0].languages, MouseWordReader::firstPass.languages);
    EXPECT_EQ(recognizer.prewarms[0].languageCorrection, MouseWordReader::firstPass.languageCorrection);
}

TEST_F(MouseWordReaderTest, TheRereadingEngineStartsOnceAfterTheFirstPasses)
{
    windows.permitted = true;
    reader.prewarmRereading(); // nothing read yet: the first pass's engine comes first
    ui.runUntilIdle();
    EXPECT_TRUE(recognizer.prewarms.empty());

    reader.prewarm();
    reader.prewarmRereading();
    reader.prewarmRereading();
    ui.runUntilIdle();
    ASSERT_NE(MouseWordReader::firstPass.rereading, nullptr);
    ASSERT_EQ(recognizer.prewarms.size(), 2u);
    EXPECT_EQ(recognizer.prewarms[1].languages, MouseWordReader::firstPass.rereading->languages);
    EXPECT_EQ(recognizer.prewarms[1].languageCorrection, MouseWordReader::firstPass.rereading->languageCorrection);
}

TEST_F(MouseWordReaderTest, TheAccessibilityServiceIsAskedAboutThePointedWindowOnly)
{
    script(Accessible::word, Picture::nothing);
    auto pointed = target();
    pointed.windowFrame = RectF{{-40, -20}, {900, 700}};
    EXPECT_EQ(readingOf(pointed), "word words / 辅助功能取词");
    EXPECT_EQ(accessibility.askedWindow, pointed.windowFrame);
}

TEST_F(MouseWordReaderTest, TheCaptureIsTheStripAroundThePointerAndIsReadDoubled)
{
    script(Accessible::nothing, Picture::word);
    EXPECT_EQ(readingOf(target()), "word word / 本机局部图片取词");
    ASSERT_EQ(capture.requests.size(), 1u);
    EXPECT_EQ(capture.requests[0].crop, (RectF{{0, 310}, {1200, 180}}));
    EXPECT_EQ(capture.requests[0].width, 1200);
    EXPECT_EQ(capture.requests[0].height, 180);
    // The first pass read it confidently: no second pass.
    ASSERT_EQ(recognizer.passes.size(), 1u);
    EXPECT_EQ(recognizer.passes[0].languages, (std::vector<std::string>{"en-US"}));
}

TEST_F(MouseWordReaderTest, AWindowThatChangedStopsTheReading)
{
    script(Accessible::word, Picture::word);
    const ScopedLogCapture log;
    windows.listed = {listedWindow(kWindow + 1)};
    EXPECT_EQ(readingOf(target()), "unavailable");
    EXPECT_TRUE(log.sink().contains("Read stopped: the pointed window is no longer the one under the pointer"));
    EXPECT_TRUE(capture.requests.empty());
    EXPECT_EQ(accessibility.elementQueries, 0);
}

TEST_F(MouseWordReaderTest, AWindowThatChangedDuringTheCaptureOrAPictureOfAnotherSizeIsRejected)
{
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed);
        capture = FakeWindowCapture{};
        script(Accessible::nothing, Picture::word);
        windows.listed = {listedWindow()};
        if (changed)
            capture.onCapture = [this] { windows.listed = {listedWindow(kWindow + 1)}; };
        else
            capture.image = Image::filled(1199, 180, 255, 255, 255);
        const ScopedLogCapture log;
        EXPECT_EQ(readingOf(target()), "unavailable");
        EXPECT_TRUE(log.sink().contains("Capture rejected: size mismatch or window changed"));
        EXPECT_TRUE(recognizer.passes.empty());
    }
}

TEST_F(MouseWordReaderTest, AMissingDisplayOrATooSmallWindowIsUnavailableWithoutCapture)
{
    script(Accessible::nothing, Picture::word);
    auto elsewhere = target();
    elsewhere.displayID = 9;
    EXPECT_EQ(readingOf(elsewhere), "unavailable");
    auto narrow = target();
    narrow.windowFrame = RectF{{560, 0}, {70, 1080}};
    windows.listed = {ListedWindow{kOtherPID, 1.0, narrow.windowFrame, 0, kWindow, "Narrow"}};
    EXPECT_EQ(readingOf(narrow), "unavailable");
    EXPECT_TRUE(capture.requests.empty());
}

TEST_F(MouseWordReaderTest, EachProcessIsAskedForWebContentOnceAndTheReadingSaysSo)
{
    script(Accessible::nothing, Picture::nothing);
    windows.permitted = false;
    const ScopedLogCapture log;
    (void)readingOf(target());
    (void)readingOf(target());
    const auto messages = log.sink().messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("just asked true"), std::string::npos);
    EXPECT_NE(messages[1].find("just asked false"), std::string::npos);
    EXPECT_EQ(reader.webAccessibilityAsked(), (std::set<std::int32_t>{kOtherPID}));
}

TEST_F(MouseWordReaderTest, TheTargetIsThePointerTheWindowUnderItAndItsDisplay)
{
    const DisplayMonitor second{2, RectF{{1920, 0}, {1280, 1024}}, 1};
    windows.displays.push_back(second);
    struct Case {
        const char* name;
        PointF pointer;
        std::vector<ListedWindow> listed;
        std::optional<MouseWordTarget> expected;
    };
    const RectF onSecond{{2000, 100}, {800, 600}};
    const Case cases[] = {
        {"a window on the first display", kPointer, {listedWindow()}, target()},
        {"a window on the second display", {2100, 200}, {ListedWindow{5, 1.0, onSecond, 0, 8, "x"}},
            MouseWordTarget{{2100, 200}, 2, 5, second.frame, 8, onSecond}},
        {"a menu on top", kPointer, {listedWindow(9, 5, 101), listedWindow()}, std::nullopt},
        {"no window", kPointer, {}, std::nullopt},
        {"outside every display", {-10, 200}, {ListedWindow{5, 1.0, RectF{{-100, 0}, {200, 400}}, 0, 8, "x"}},
            std::nullopt},
    };
    for (const auto& c : cases) {
        windows.pointer = c.pointer;
        windows.listed = c.listed;
        EXPECT_EQ(reader.current(), c.expected) << c.name;
    }
    windows.pointer.reset();
    EXPECT_EQ(reader.current(), std::nullopt);

    windows.pointer = kPointer;
    windows.listed = {listedWindow(3, currentProcessID())};
    const auto own = reader.current();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isOwnWindow());
    EXPECT_FALSE(target().isOwnWindow());
}

TEST_F(MouseWordReaderTest, TheScreenSwitchShowsWhenPermittedOrAnotherNamedWindowIsListed)
{
    auto unnamed = listedWindow();
    unnamed.name.clear();
    auto ownerless = listedWindow();
    ownerless.ownerPID.reset();
    struct Case {
        const char* name;
        bool permitted;
        std::vector<ListedWindow> listed;
        bool on;
    };
    const Case cases[] = {
        {"permitted", true, {}, true},
        {"another application's named window", false, {listedWindow()}, true},
        {"a window without an owner counts as another's", false, {ownerless}, true},
        {"only unnamed windows", false, {unnamed}, false},
        {"only our own windows", false, {listedWindow(1, currentProcessID())}, false},
        {"only menus", false, {listedWindow(1, kOtherPID, 101)}, false},
    };
    for (const auto& c : cases) {
        windows.permitted = c.permitted;
        windows.listed = c.listed;
        EXPECT_EQ(reader.screenSwitchOn(), c.on) << c.name;
    }
    windows.permitted = false;
    windows.grantOnRequest = true;
    EXPECT_TRUE(reader.requestScreenPermission());
    EXPECT_TRUE(reader.screenPermitted());
}

} // namespace
} // namespace velmora

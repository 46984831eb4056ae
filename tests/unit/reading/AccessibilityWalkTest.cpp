#include <gtest/gtest.h>

#include "reading/MouseWordReader.h"
#include "support/FakeAccessibility.h"
#include "support/Log.h"

namespace velmora {
namespace {

const PointF kPointer{100, 100};
const RectF kNear{{95, 95}, {20, 10}}; // holds the pointer
const RectF kClose{{80, 111}, {10, 10}}; // misses it by 1.1 of its height
const RectF kFar{{500, 500}, {10, 10}};
const RectF kWindow{{0, 0}, {800, 600}};

std::shared_ptr<FakeElementScript> element(std::string text, std::int64_t offset, std::optional<RectF> bounds = kNear)
{
    auto script = std::make_shared<FakeElementScript>();
    script->role = "text";
    script->text = std::move(text);
    script->offsetAtPoint = offset;
    script->anyBounds = bounds;
    return script;
}

std::optional<PointedReading> walk(FakePointerAccessibility& accessibility, bool justAsked = false)
{
    return MouseWordReader::accessibilityWalk(accessibility, 77, kPointer, kWindow, justAsked);
}

PointedReading wordReading(std::string word, std::string context, std::int64_t index)
{
    return PointedReading{
        MouseWord{std::move(word), std::move(context), std::string{MouseWordReader::accessibilitySource}, index}};
}

PointedReading choiceReading(std::string text)
{
    return PointedReading{MouseChoice{std::move(text), std::string{MouseWordReader::choiceNote}}};
}

TEST(AccessibilityWalkTest, ReadsTheWordOrOffersAChoiceOrClimbs)
{
    auto choice = element("Hello world. Again.", 7, kFar);
    choice->bounds[{7, 1}] = kClose;
    auto climbing = element("Hello world.", 7, kFar);
    climbing->parent = element("Parent text here.", 2);
    auto noText = element("", 0);
    noText->text.reset();
    noText->parent = element("Parent text here.", 2);
    auto noWordAtAll = element("12 34 56", 1, kFar);
    noWordAtAll->bounds[{1, 1}] = kClose;
    auto beyondCount = element("Hello world.", 40);

    struct Case {
        const char* name;
        std::shared_ptr<FakeElementScript> pointed;
        std::optional<PointedReading> expected;
    };
    const Case cases[] = {
        {"the word", element("Hello world. Second one.", 7), wordReading("world", "Hello world.", 6)},
        {"an emoji before the word counts one character", element("\U0001F600 Hello world.", 8),
            wordReading("world", "\U0001F600 Hello world.", 9)},
        {"near the pointed character, away from the word", choice, choiceReading("Hello world. Again.")},
        {"far from the pointed character: the parent", climbing, wordReading("Parent", "Parent text here.", 0)},
        {"no text: the parent", noText, wordReading("Parent", "Parent text here.", 0)},
        {"no English word nearby", noWordAtAll, std::nullopt},
        {"a location past the text", beyondCount, std::nullopt},
    };
    for (const auto& c : cases) {
        FakePointerAccessibility accessibility;
        accessibility.pointed = c.pointed;
        EXPECT_EQ(walk(accessibility), c.expected) << c.name;
    }
}

TEST(AccessibilityWalkTest, AskedRangesFollowThePointedCharacter)
{
    struct Case {
        const char* name;
        std::int64_t length;
        std::int64_t location;
        std::pair<std::int64_t, std::int64_t> read;
    };
    const Case cases[] = {
        {"a short element is read whole", 100, 10, {0, 100}},
        {"400 characters in reads from the start", 2000, 400, {0, 800}},
        {"401 characters in reads from 1", 2000, 401, {1, 801}},
        {"near the end, up to the end", 1000, 900, {500, 1000}},
    };
    for (const auto& c : cases) {
        std::string text;
        while (static_cast<std::int64_t>(text.size()) < c.length)
            text += "word. ";
        text.resize(static_cast<std::size_t>(c.length));
        FakePointerAccessibility accessibility;
        accessibility.pointed = element(text, c.location, kFar);
        (void)walk(accessibility);
        ASSERT_FALSE(accessibility.log->textReads.empty()) << c.name;
        EXPECT_EQ(accessibility.log->textReads.front(), c.read) << c.name;
    }
}

TEST(AccessibilityWalkTest, ASentenceRunningIntoACutStartIsNotTakenAsWhole)
{
    // 120 words and no full stop before the end: the sentence starts where the text does.
    std::string text;
    for (int i = 0; i < 120; ++i)
        text += "word ";
    text += "end.";
    struct Case {
        std::int64_t location;
        bool word;
    };
    // 400 characters in, the stretch still starts at the text's start; 405 in it does not,
    // so the sentence's start is unknown and the text around is offered instead.
    for (const auto& c : {Case{400, true}, Case{405, false}}) {
        FakePointerAccessibility accessibility;
        accessibility.pointed = element(text, c.location);
        const auto reading = walk(accessibility);
        ASSERT_TRUE(reading) << c.location;
        EXPECT_EQ(reading->isWord(), c.word) << c.location;
    }
}

TEST(AccessibilityWalkTest, APasswordAnywhereAlongTheWayIsUnsafe)
{
    auto password = element("secret words here.", 2);
    password->secure = true;
    password->parent = element("Readable parent text.", 2);
    auto child = element("", 0);
    child->text.reset();
    auto secureParent = element("hidden.", 1);
    secureParent->secure = true;
    child->parent = secureParent;
    for (const auto& pointed : {password, child}) {
        FakePointerAccessibility accessibility;
        accessibility.pointed = pointed;
        try {
            (void)walk(accessibility);
            ADD_FAILURE() << "no error";
        } catch (const MouseWordError& error) {
            EXPECT_EQ(error.kind(), MouseWordError::Kind::unsafeTarget);
        }
    }
}

TEST(AccessibilityWalkTest, APasswordEntryInThePointedWindowIsUnsafeWhereverTheHitTestStopped)
{
    // The hit test stopped at readable text (a dialog's label) or at nothing at all.
    for (const auto& pointed : {element("Type your password.", 2), std::shared_ptr<FakeElementScript>{}}) {
        FakePointerAccessibility accessibility;
        accessibility.pointed = pointed;
        accessibility.secureEntry = true;
        try {
            (void)walk(accessibility);
            ADD_FAILURE() << "no error";
        } catch (const MouseWordError& error) {
            EXPECT_EQ(error.kind(), MouseWordError::Kind::unsafeTarget);
        }
    }
}

TEST(AccessibilityWalkTest, ALineBreakInsideASentenceEndsNothing)
{
    const struct {
        const char* why;
        const char* text;
        std::int64_t offset;
        std::optional<PointedReading> expected;
    } cases[] = {
        {"a break in a web page's sentence", "It would stay open during most of the\nday. Then it shut.", 26,
            wordReading("most", "It would stay open during most of the day.", 26)},
        {"a break with spaces and a carriage return", "It would stay open during most of the \r\n day.", 26,
            wordReading("most", "It would stay open during most of the    day.", 26)},
        {"after a comma", "It would, for most of\nthe day, stay open.", 14,
            wordReading("most", "It would, for most of the day, stay open.", 14)},
        {"a heading above a sentence", "Opening hours\nMost of the day it stays open.", 14,
            wordReading("Most", "Most of the day it stays open.", 0)},
        {"a paragraph's end", "It stays open most of the\n\nday long.", 14,
            wordReading("most", "It stays open most of the", 14)},
        {"a broken word is healed, not joined", "It stays open the whole after-\nnoon.", 26,
            wordReading("afternoon", "It stays open the whole afternoon.", 24)},
    };
    for (const auto& c : cases) {
        FakePointerAccessibility accessibility;
        accessibility.pointed = element(c.text, c.offset);
        EXPECT_EQ(walk(accessibility), c.expected) << c.why;
    }
}

TEST(AccessibilityWalkTest, AtMostFourElementsAreVisitedAndThePathIsLogged)
{
    auto readable = element("Deep text.", 1);
    std::shared_ptr<FakeElementScript> chain = readable;
    for (const auto* role : {"panel", "filler", "scroll pane", "label"}) {
        auto child = element("", 0);
        child->text.reset();
        child->role = role;
        child->parent = chain;
        chain = child;
    }
    chain->role.reset();
    const ScopedLogCapture log;
    FakePointerAccessibility accessibility;
    accessibility.pointed = chain;
    EXPECT_EQ(walk(accessibility), std::nullopt);
    EXPECT_EQ(accessibility.log->elementsVisited, 4);
    EXPECT_TRUE(log.sink().contains("Read: no text from the app along ?>scroll pane>filler>panel"));
}

TEST(AccessibilityWalkTest, NoElementIsLoggedWithTheCodeAndTheFlag)
{
    const ScopedLogCapture log;
    FakePointerAccessibility accessibility;
    accessibility.errorCode = -25212;
    EXPECT_EQ(walk(accessibility, true), std::nullopt);
    EXPECT_TRUE(log.sink().contains("Read: the app gave no element under the pointer (code -25212, just asked true)"));
}

TEST(AccessibilityWalkTest, TheChoiceWindowNeverSplitsASurrogatePair)
{
    // The pointer 200 units in; the window reaches 150 units each way, where a pair of
    // surrogates straddles each bound.
    const std::u16string units = std::u16string(49, u'a') + u"\U0001F600" + std::u16string(298, u'a') + u"\U0001F600"
        + std::u16string(100, u'a');
    ASSERT_EQ(units[50], 0xDE00);
    ASSERT_EQ(units[350], 0xDE00);
    auto pointed = element(toUtf8(units), 199, kFar); // code point 199 is unit 200
    pointed->bounds[{199, 1}] = kClose;
    FakePointerAccessibility accessibility;
    accessibility.pointed = pointed;
    const auto reading = walk(accessibility);
    ASSERT_TRUE(reading && reading->isChoice());
    EXPECT_EQ(reading->choice().text, std::string(298, 'a'));
}

} // namespace
} // namespace velmora

/*
 * Feeds sequences of modifier changes and other input to the tap detector, without monitors,
 * executor or clock, since the time is passed in with each change. flagsChanged answers whether
 * that very change completed a tap, and otherInput spoils a press in progress. A tap needs the
 * target key to go down alone and come up within the limit.
 */
#include "input/ModifierTapDetector.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "input/ShortcutCombo.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The left and right Command keys share one modifier bit, so the held mask alone cannot tell them
// apart; only the key code can.
constexpr std::uint32_t kRightCommand = 54;
constexpr std::uint32_t kLeftCommand = 55;
constexpr std::uint32_t kLeftShift = 56;
constexpr std::uint32_t kCaps = 57;
constexpr auto kCommand = ShortcutCombo::command;
constexpr auto kShift = ShortcutCombo::shift;

// One event for the detector. The held mask is the state after the event. When keyCode is 0 the
// loop calls otherInput and ignores the other two fields.
struct Step {
    std::uint32_t keyCode; // 0: another key or a click
    std::uint32_t held;
    Duration at;
};

TEST(ModifierTapDetectorTest, CompletesOnlyAQuickLoneTapOfItsKey)
{
    // The limit is inclusive: 1000 ms is a tap and 1200 ms is not. In the other-side case the mask
    // stays at Command throughout, so the detector must notice the foreign key code.
    const struct {
        const char* why;
        std::vector<Step> steps;
        bool tapped; // after the last step
    } cases[] = {
        {"a tap", {{kRightCommand, kCommand, 0ms}, {kRightCommand, 0, 800ms}}, true},
        {"exactly the longest tap", {{kRightCommand, kCommand, 0ms}, {kRightCommand, 0, 1000ms}}, true},
        {"held too long", {{kRightCommand, kCommand, 0ms}, {kRightCommand, 0, 1200ms}}, false},
        {"down with Shift held",
            {{kLeftShift, kShift, 0ms}, {kRightCommand, kShift | kCommand, 10ms}, {kRightCommand, kShift, 100ms}},
            false},
        {"Shift pressed meanwhile",
            {{kRightCommand, kCommand, 0ms}, {kLeftShift, kCommand | kShift, 10ms}, {kLeftShift, kCommand, 20ms},
                {kRightCommand, 0, 100ms}},
            false},
        {"the other side's key meanwhile",
            {{kRightCommand, kCommand, 0ms}, {kLeftCommand, kCommand, 10ms}, {kLeftCommand, kCommand, 20ms},
                {kRightCommand, 0, 100ms}},
            false},
        {"a key or a click meanwhile", {{kRightCommand, kCommand, 0ms}, {0, 0, 10ms}, {kRightCommand, 0, 100ms}},
            false},
        {"Caps Lock meanwhile", {{kRightCommand, kCommand, 0ms}, {kCaps, kCommand, 10ms}, {kRightCommand, 0, 50ms}},
            false},
        {"a release without a press", {{kRightCommand, 0, 0ms}}, false},
        {"a second tap",
            {{kRightCommand, kCommand, 0ms}, {kRightCommand, 0, 100ms}, {kRightCommand, kCommand, 200ms},
                {kRightCommand, 0, 300ms}},
            true},
        {"one release, one tap", {{kRightCommand, kCommand, 0ms}, {kRightCommand, 0, 100ms}, {kRightCommand, 0, 200ms}},
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ModifierTapDetector detector{kRightCommand};
        bool tapped = false;
        for (const auto& step : c.steps) {
            if (step.keyCode == 0) {
                detector.otherInput();
                // otherInput completes no tap, so an answer from an earlier step must not carry
                // over.
                tapped = false;
            } else {
                // Only the last answer survives. For one release, one tap the answers are false,
                // true, false, so the expected value is false.
                tapped = detector.flagsChanged(step.keyCode, step.held, step.at);
            }
        }
        EXPECT_EQ(tapped, c.tapped);
    }
}

TEST(ModifierTapDetectorTest, AKeyThatIsNoModifierNeverArms)
{
    // Caps Lock has no modifier bit, so a mask can never show it as held, and a change of it must
    // not be stored as a press.
    ModifierTapDetector detector{kCaps};
    EXPECT_FALSE(detector.flagsChanged(kCaps, 0, 0ms));
    EXPECT_FALSE(detector.pressedAt.has_value());
}

} // namespace
} // namespace velmora

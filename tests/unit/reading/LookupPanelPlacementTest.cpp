#include "reading/LookupPanelPlacement.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

RectF frame(double x, double y, double width, double height)
{
    return RectF{{x, y}, {width, height}};
}

TEST(LookupPanelPlacementTest, HeightStaysWithinItsLimitsAndTheVisibleFrame)
{
    struct Case {
        double wanted;
        double frameHeight;
        double expected;
    };
    const Case cases[] = {
        {50, 900, 120},
        {120, 900, 120},
        {300, 900, 300},
        {700, 900, 640},
        {300, 200, 200},
        {50, 100, 100},
        {700, 100, 100},
        {700, 640, 640},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LookupPanelPlacement::clampedHeight(c.wanted, frame(0, 0, 1000, c.frameHeight)), c.expected)
            << c.wanted << " on " << c.frameHeight;
    }
}

TEST(LookupPanelPlacementTest, OriginSitsBelowRightOfThePointerAndInsideTheVisibleFrame)
{
    struct Case {
        const char* name;
        PointF pointer;
        RectF visible;
        double wanted;
        PointF expected;
    };
    const Case cases[] = {
        {"room everywhere", {100, 579}, frame(0, 0, 1920, 1080), 300, {118, 600}},
        {"near the right edge", {1820, 579}, frame(0, 0, 1920, 1080), 300, {1480, 600}},
        {"near the bottom", {100, 979}, frame(0, 40, 1920, 1000), 300, {118, 740}},
        {"near the top", {100, 4}, frame(0, 0, 1920, 1080), 300, {118, 25}},
        // Pushed onto the left edge first, then back inside the right one: the right edge wins.
        {"frame narrower than the panel", {100, 579}, frame(50, 0, 300, 1080), 300, {-90, 600}},
        {"frame lower than the panel", {100, 1029}, frame(0, 960, 1920, 100), 300, {118, 960}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookupPanelPlacement::origin(c.pointer, c.visible, c.wanted), c.expected) << c.name;
}

TEST(LookupPanelPlacementTest, ResizingKeepsTheTopEdgeUntilTheBottomWouldLeaveTheFrame)
{
    const auto visible = frame(0, 0, 1920, 1080);
    EXPECT_EQ(LookupPanelPlacement::resized(frame(50, 280, 440, 200), 400, visible), frame(50, 280, 440, 400));
    // The bottom stays on the frame's bottom edge and the top moves up.
    EXPECT_EQ(LookupPanelPlacement::resized(frame(50, 780, 440, 200), 500, visible), frame(50, 580, 440, 500));
    // A top beyond the frame comes down.
    EXPECT_EQ(LookupPanelPlacement::resized(frame(50, -20, 440, 200), 300, visible), frame(50, 0, 440, 300));
}

TEST(LookupPanelPlacementTest, DismissalDependsOnWhetherThePointerHasEntered)
{
    const auto panel = frame(100, 680, 440, 300);
    struct Case {
        bool entered;
        PointF pointer;
        bool dismiss;
    };
    const Case cases[] = {
        {false, {100 - 150, 879}, false},
        {false, {100 - 161, 879}, true},
        {false, {540 + 159.9, 879}, false},
        {false, {540 + 160, 879}, true}, // the maximum edge is outside
        {true, {100 - 3, 879}, false},
        {true, {100 - 5, 879}, true},
        {true, {300, 680 - 4}, false},
        {true, {300, 680 - 5}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LookupPanelPlacement::shouldDismiss(c.entered, c.pointer, panel), c.dismiss)
            << c.entered << " " << c.pointer.x << "," << c.pointer.y;
    }
}

} // namespace
} // namespace velmora

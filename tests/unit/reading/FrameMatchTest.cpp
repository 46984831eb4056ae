#include "reading/FrameMatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(FrameMatchTest, TheFrameIsTheWindowUnderThePointerNotTheFirstHoldingIt)
{
    const RectF text{{100, 100}, {800, 600}};
    const RectF dialog{{300, 250}, {400, 200}};
    const RectF offScreen{{-200, -80}, {700, 500}};
    const PointF inBoth{400, 300};
    const struct {
        const char* why;
        std::vector<std::optional<RectF>> frames;
        PointF point;
        RectF window;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"a dialog listed after the window it covers", {text, dialog}, inBoth, dialog, 1},
        {"the window below, where the pointer is beside the dialog", {text, dialog}, {150, 150}, text, 0},
        {"a frame counted without the window manager's title bar", {RectF{{101, 128}, {798, 571}}}, inBoth, text, 0},
        {"a window past the screen's top left edge", {text, offScreen}, {20, 20}, offScreen, 1},
        {"the closest of two similar frames", {RectF{{110, 110}, {780, 580}}, RectF{{100, 102}, {800, 598}}}, inBoth,
            text, 1},
        {"no frame is the window (another of its windows covers the point)", {text}, inBoth, dialog, std::nullopt},
        {"the window's frame is not where the pointer is", {dialog}, {150, 150}, dialog, std::nullopt},
        {"frames without extents", {std::nullopt, std::nullopt}, inBoth, text, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchingFrame(c.frames, c.point, c.window), c.expected) << c.why;
}

} // namespace
} // namespace velmora

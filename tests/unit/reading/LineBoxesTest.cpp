#include "reading/LineBoxes.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(LineBoxesTest, APieceCutOffALineJoinsItAndOtherLinesStayApart)
{
    // Lines 20 pixels high, 30 apart.
    const PixelBox first{10, 10, 400, 30};
    const PixelBox second{10, 40, 380, 60};
    const struct {
        const char* why;
        std::vector<PixelBox> boxes;
        std::vector<PixelBox> expected;
    } cases[] = {
        {"lines one above the other", {first, second}, {first, second}},
        {"a line's last letters found as a line of their own (\"agai\" + \"n.\")",
            {first, PixelBox{402, 16, 420, 30}, second}, {PixelBox{10, 10, 420, 30}, second}},
        {"a piece listed before the line it was cut from", {PixelBox{402, 16, 420, 30}, first},
            {PixelBox{10, 10, 420, 30}}},
        {"pieces on both sides", {PixelBox{0, 12, 8, 30}, first, PixelBox{405, 12, 425, 28}},
            {PixelBox{0, 10, 425, 30}}},
        {"a column beyond a gutter", {first, PixelBox{440, 10, 800, 30}}, {first, PixelBox{440, 10, 800, 30}}},
        {"a box on the next row reaching up into this one", {first, PixelBox{402, 25, 500, 45}},
            {first, PixelBox{402, 25, 500, 45}}},
        {"a window's border beside the lines", {PixelBox{0, 0, 2, 200}, first, second},
            {PixelBox{0, 0, 2, 200}, first, second}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinedLineBoxes(c.boxes), c.expected) << c.why;
}

} // namespace
} // namespace velmora

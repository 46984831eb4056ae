#include <gtest/gtest.h>

#include "app/shell/FirstWindowSize.h"

namespace velmora {
namespace {

struct FrameCase {
    const char* name;
    Rect workArea;
    Rect expected;
};

class FirstFrame : public ::testing::TestWithParam<FrameCase> { };

TEST_P(FirstFrame, IsAShareOfTheWorkAreaCappedAndCentred)
{
    const auto frame = firstWindowFrame(GetParam().workArea);
    const auto& expected = GetParam().expected;
    EXPECT_NEAR(frame.x, expected.x, 1e-9);
    EXPECT_NEAR(frame.y, expected.y, 1e-9);
    EXPECT_NEAR(frame.width, expected.width, 1e-9);
    EXPECT_NEAR(frame.height, expected.height, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, FirstFrame,
    ::testing::Values(
        // The width reaches its cap, the height is 94 %.
        FrameCase{"Laptop", {0, 0, 1440, 875}, {80, 26.25, 1280, 822.5}},
        // Both caps.
        FrameCase{"FullHd", {0, 25, 1920, 1055}, {320, 112.5, 1280, 880}},
        // Neither cap: 92 % and 94 %.
        FrameCase{"Small", {0, 0, 1000, 700}, {40, 21, 920, 658}},
        // A second monitor to the right, its panel on the left: centred on its own area.
        FrameCase{"OffsetMonitor", {1980, 0, 1860, 1080}, {2270, 100, 1280, 880}}),
    [](const auto& info) { return std::string{info.param.name}; });

} // namespace
} // namespace velmora

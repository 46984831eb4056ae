#include <gtest/gtest.h>

#include "app/overlays/LookupOverlay.h"

namespace velmora {
namespace {

struct WorkAreaCase {
    const char* name;
    std::vector<ScreenArea> screens;
    Point point;
    Rect expected;
};

const ScreenArea kPrimary{{0, 0, 1280, 800}, {0, 24, 1280, 736}};
// Taller, its bottom edge 100 below the primary's, a dock 30 high along its top.
const ScreenArea kRight{{1280, -180, 1920, 1080}, {1280, -150, 1920, 1050}};
const Rect kPanel{10, 20, 440, 483};

class WorkAreas : public ::testing::TestWithParam<WorkAreaCase> { };

TEST_P(WorkAreas, AreThoseOfTheMonitorUnderThePoint)
{
    const auto& c = GetParam();
    EXPECT_EQ(visibleFrameAt(c.screens, c.point, kPanel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(LookupOverlay, WorkAreas,
    ::testing::Values(WorkAreaCase{"Primary", {kPrimary, kRight}, {100, 699}, kPrimary.visibleFrame},
        WorkAreaCase{"SecondMonitor", {kPrimary, kRight}, {2000, -101}, kRight.visibleFrame},
        // The frame, not the work area, decides: a point on a dock still belongs to its monitor.
        WorkAreaCase{"OnTheSecondsDock", {kPrimary, kRight}, {2000, -161}, kRight.visibleFrame},
        // The shared edge belongs to the monitor on its far side.
        WorkAreaCase{"OnTheSharedEdge", {kPrimary, kRight}, {1280, 699}, kRight.visibleFrame},
        WorkAreaCase{"OffEveryMonitor", {kPrimary, kRight}, {-500, -4201}, kPrimary.visibleFrame},
        WorkAreaCase{"NoMonitor", {}, {100, 699}, kPanel}),
    [](const auto& info) { return std::string{info.param.name}; });

// A staged panel is mapped where no monitor shows any of it, its shadow included: wholly
// left of and above every monitor, whatever their arrangement.
TEST(LookupOverlay, AStagedPanelLiesOffEveryMonitor)
{
    const ScreenArea left{{-1920, 200, 1920, 1080}, {-1920, 200, 1920, 1080}};
    const ScreenArea high{{3200, -2160, 3840, 2160}, {3200, -2160, 3840, 2160}};
    const std::vector<std::vector<ScreenArea>> layouts{
        {kPrimary}, {kPrimary, kRight}, {kRight, left, kPrimary}, {kPrimary, high, left}, {}};
    for (const auto& screens : layouts) {
        SCOPED_TRACE(screens.size());
        const auto staged = stagedFrame(screens, kPanel);
        EXPECT_EQ(staged.width, kPanel.width);
        EXPECT_EQ(staged.height, kPanel.height);
        const auto all = screens.empty() ? std::vector<ScreenArea>{ScreenArea{{0, 0, 1, 1}, {0, 0, 1, 1}}} : screens;
        for (const auto& screen : all) {
            EXPECT_LE(staged.maxX() + 32, screen.frame.minX());
            EXPECT_LE(staged.maxY() + 32, screen.frame.minY());
        }
    }
}

} // namespace
} // namespace velmora

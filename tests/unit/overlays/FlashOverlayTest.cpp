/*
 * Tests the short message panel against a hand-driven clock and executor: how long a message
 * stays, when it takes clicks, how wide it gets and where it sits. A call to show() may leave work
 * in the executor, so tests drain it before reading the frame; advancing the clock drains it too,
 * which lets a due hide take effect within the same call.
 */
#include <gtest/gtest.h>

#include "app/overlays/FlashOverlay.h"
#include "support/FakeClock.h"
#include "support/FakeDesktop.h"
#include "support/FakeOverlays.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using testing::FakeFlashPanel;
using testing::FakeScreenLayout;

class Flash : public ::testing::Test {
protected:
    // Declared before the clock and the overlay that are given it. Members are destroyed in
    // reverse order, so the overlay goes first.
    ManualExecutor ui;
    FakeClock clock{0, [this] { ui.runUntilIdle(); }};
    std::shared_ptr<FakeFlashPanel> panel = std::make_shared<FakeFlashPanel>();
    std::shared_ptr<FakeScreenLayout> screens = std::make_shared<FakeScreenLayout>();
    std::shared_ptr<FlashOverlay> flash = FlashOverlay::create(ui, panel, screens, clock);

    void TearDown() override { ui.runUntilIdle(); }
};

TEST_F(Flash, ANewerMessageReplacesTheOldOneForItsOwnDuration)
{
    flash->show("已取消", 1.2);
    ui.runUntilIdle();
    clock.advance(std::chrono::milliseconds{1'000});
    flash->show("麦克风没有开启", 4);
    ui.runUntilIdle();
    clock.advance(std::chrono::milliseconds{500}); // past the first message's end
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->content().text, "麦克风没有开启");
    // The second message began at 1000 ms and lasts 4000, so it ends at 5000. The clock now goes
    // from 1500 to 4999, where the panel must still show, and the last millisecond hides it.
    clock.advance(std::chrono::milliseconds{3'499});
    EXPECT_TRUE(panel->isVisible());
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(Flash, UndoTakesClicksRunsOnceAndHidesAtOnce)
{
    EXPECT_TRUE(panel->ignoresMouse()); // from the start
    int undone = 0;
    flash->show("已把「Velmora」加入常用词", 8, [&] { ++undone; });
    // Read without a drain: the panel takes clicks as soon as show() returns.
    EXPECT_FALSE(panel->ignoresMouse());
    ASSERT_TRUE(panel->clickUndo());
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(panel->isVisible());
    panel->show(); // a second press on the same content (a double click)
    panel->clickUndo();
    EXPECT_EQ(undone, 1);
    clock.advance(std::chrono::seconds{8}); // the pending hide finds the panel hidden already
    EXPECT_FALSE(panel->isVisible());

    flash->show("已取消", 1.2);

    ui.runUntilIdle();
    EXPECT_TRUE(panel->ignoresMouse());
    EXPECT_FALSE(panel->content().undo);
    EXPECT_FALSE(panel->clickUndo());
}

TEST_F(Flash, WidthIsTheTextsOrFourHundredWrapped)
{
    // Twenty characters give 240 here and ten give 140 in the placement test, so the fake counts
    // 10 a character plus 40 of margin. Sixty would need 640, over the limit of 400, and only then
    // is a content width set.
    flash->show(std::string(20, 'a'), 4);
    ui.runUntilIdle(); // 200 + 40
    EXPECT_EQ(panel->frame().width, 240);
    EXPECT_FALSE(panel->content().width.has_value());

    flash->show(std::string(60, 'a'), 4);

    ui.runUntilIdle(); // 640 + 40: wrapped into 400
    EXPECT_EQ(panel->content().width, 400);
    EXPECT_EQ(panel->frame().width, 400);
    EXPECT_GT(panel->frame().height, FakeFlashPanel::kLineHeight + 28);
}

TEST_F(Flash, PlacementOnTheMonitorUnderThePointer)
{
    struct Case {
        const char* name;
        std::vector<ScreenArea> monitors;
        std::optional<Point> pointer;
        Rect area;
    };
    const ScreenArea primary{{0, 0, 1280, 800}, {0, 24, 1280, 736}}; // a bottom panel 40 high
    const ScreenArea second{{1280, -280, 1920, 1080}, {1280, -250, 1920, 1050}}; // bottom edges level
    // The whole frame decides which monitor has the pointer, the work area where the panel goes: y
    // = 789 is below the primary's work area, which ends at 760, yet inside its frame. Without a
    // match the first monitor listed is used, so the unknown pointer lands on the second one, and
    // with no monitors an 800 by 600 area stands in.
    const Case cases[] = {
        {"second monitor", {primary, second}, Point{2000, 299}, second.visibleFrame},
        {"primary", {primary, second}, Point{10, 789}, primary.visibleFrame},
        {"pointer off every monitor", {primary, second}, Point{-50, -4201}, primary.visibleFrame},
        {"pointer unknown", {second, primary}, std::nullopt, second.visibleFrame},
        {"no monitor", {}, Point{10, 789}, Rect{0, 0, 800, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screens->monitors = c.monitors;
        screens->pointerAt = c.pointer;
        flash->show(std::string(10, 'a'), 4);
        ui.runUntilIdle(); // 140 wide
        // Centred, with its bottom edge 30 above that of the work area. On the second monitor the
        // middle is 1280 + 960 = 2240, so x is 2170 and the bottom edge is at 770.
        EXPECT_EQ(panel->frame(),
            (Rect{c.area.midX() - 70, c.area.maxY() - 30 - (FakeFlashPanel::kLineHeight + 28), 140,
                FakeFlashPanel::kLineHeight + 28}));
        EXPECT_TRUE(panel->isVisible());
    }
}

TEST_F(Flash, OverlayGoneBeforeItsTimeEndsQuietly)
{
    flash->show("已取消", 1.2);
    ui.runUntilIdle();
    // The hide due at 1.2 s is still pending, so its callback must neither keep the overlay alive
    // nor use it once it is gone.
    flash.reset();
    clock.advance(std::chrono::seconds{2});
    EXPECT_TRUE(panel->isVisible()); // nothing left to hide it; above all, no crash
}

} // namespace
} // namespace velmora

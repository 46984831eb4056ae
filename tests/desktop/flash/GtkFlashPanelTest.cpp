#include "app/overlays/GtkFlashPanel.h"
#include "app/overlays/FlashOverlay.h"

#include <chrono>
#include <cmath>
#include <functional>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "support/FakeClock.h"
#include "support/MainLoop.h"
#include "system/GdkScreenLayout.h"
#include "system/GlibExecutor.h"
#include "system/X11Connection.h"

namespace velmora {
namespace {

using testing::pumpIdle;
using testing::pumpUntil;

using namespace std::chrono_literals;

// Another application's window under everything, counting the clicks it gets.
struct OtherWindow {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int clicks = 0;

    OtherWindow()
    {
        gtk_window_set_title(GTK_WINDOW(widget), "Other application");
        gtk_window_set_decorated(GTK_WINDOW(widget), FALSE);
        gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(widget, "button-press-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                ++static_cast<OtherWindow*>(data)->clicks;
                return TRUE;
            }),
            this);
        gtk_window_move(GTK_WINDOW(widget), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(widget), 1280, 1024);
        gtk_widget_show_all(widget);
        gtk_window_present(GTK_WINDOW(widget));
    }
    ~OtherWindow() { gtk_widget_destroy(widget); }
};

// A dock along the bottom edge that reserves 60 pixels.
struct BottomDock {
    static constexpr int kHeight = 60;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);

    explicit BottomDock(int screenWidth, int screenHeight)
    {
        gtk_window_set_type_hint(GTK_WINDOW(widget), GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_default_size(GTK_WINDOW(widget), screenWidth, kHeight);
        gtk_window_move(GTK_WINDOW(widget), 0, screenHeight - kHeight);
        gtk_widget_realize(widget);
        auto* window = gtk_widget_get_window(widget);
        const long strut[12] = {0, 0, 0, kHeight, 0, 0, 0, 0, 0, 0, 0, screenWidth - 1};
        gdk_property_change(window, gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE), gdk_atom_intern("CARDINAL", FALSE),
            32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut), 12);
        const long simple[4] = {0, 0, 0, kHeight};
        gdk_property_change(window, gdk_atom_intern("_NET_WM_STRUT", FALSE), gdk_atom_intern("CARDINAL", FALSE), 32,
            GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(simple), 4);
        gtk_widget_show_all(widget);
    }
    ~BottomDock() { gtk_widget_destroy(widget); }
};

class FlashDesk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        X11Connection::initThreads();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    void SetUp() override
    {
        ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(other.widget)) != FALSE; }))
            << "the window manager focuses the other application";
        // The work area shrinks once the window manager has seen the dock's strut.
        ASSERT_TRUE(pumpUntil([&] {
            const auto areas = screens->screens();
            return !areas.empty()
                && areas.front().visibleFrame.maxY() <= areas.front().frame.maxY() - BottomDock::kHeight;
        })) << "the dock's strut reaches the work area";
    }

    // A click of the first button at a point in GDK's (y-down) coordinates, through XTest.
    void click(int x, int y)
    {
        auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    }

    // The panel's position as X reports it, y-down, once it has taken the size last asked
    // of it. GTK applies a resize at its next layout, on the frame clock, so a window
    // already shown keeps its old geometry for a while after new content.
    GdkRectangle shownAt() const
    {
        GdkRectangle rect{};
        const bool laidOut = pumpUntil([&] {
            rect = geometry();
            return rect.width == std::lround(panel->frame().width) && rect.height == std::lround(panel->frame().height);
        });
        EXPECT_TRUE(laidOut) << "the panel takes its new size";
        pumpIdle();
        return rect;
    }

    GdkRectangle geometry() const
    {
        GdkRectangle rect{};
        auto* window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), panel->xid());
        gdk_window_get_frame_extents(window, &rect);
        g_object_unref(window);
        return rect;
    }

    GlibExecutorContext ui;
    FakeClock clock;
    OtherWindow other;
    BottomDock dock{1280, 1024};
    std::shared_ptr<GdkScreenLayout> screens = std::make_shared<GdkScreenLayout>();
    std::shared_ptr<GtkFlashPanel> panel = std::make_shared<GtkFlashPanel>();
    std::shared_ptr<FlashOverlay> flash = FlashOverlay::create(ui.executor(), panel, screens, clock);
};

TEST_F(FlashDesk, ShownAboveTheDockWithoutTakingTheFocus)
{
    flash->show("麦克风没有开启。", 4);
    ASSERT_TRUE(
        pumpUntil([&] { return panel->xid() != 0 && gdk_window_is_viewable(gtk_widget_get_window(other.widget)); }));
    pumpIdle();
    const auto rect = shownAt();
    EXPECT_EQ(rect.y + rect.height, 1024 - BottomDock::kHeight - 30);
    EXPECT_NEAR(rect.x + rect.width / 2.0, 640, 1);
    EXPECT_LT(rect.width, 400);
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other.widget)));
}

TEST_F(FlashDesk, ClicksPassThroughWithoutUndoAndHitTheButtonWithIt)
{
    flash->show("已取消", 4);
    ASSERT_TRUE(pumpUntil([&] { return panel->xid() != 0; }));
    pumpIdle();
    auto rect = shownAt();
    click(rect.x + rect.width / 2, rect.y + rect.height / 2);
    ASSERT_TRUE(pumpUntil([&] { return other.clicks == 1; })) << "the click went to the window beneath";

    int undone = 0;
    flash->show("已把「Velmora」加入常用词", 8, [&] { ++undone; });
    pumpIdle();
    ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }));
    rect = shownAt();
    // The button sits at the right end of the card: inside the right padding of 20.
    click(rect.x + rect.width - 20 - 15, rect.y + rect.height / 2);
    ASSERT_TRUE(pumpUntil([&] { return undone == 1; })) << "the undo button took the click";
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(other.clicks, 1);
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other.widget)));
}

TEST_F(FlashDesk, LongTextWrapsFourHundredWide)
{
    flash->show("文字整理好了，回到原来的输入框就会自动写进去。文字整理好了，回到原来的输入框就会自动写进去。", 3);
    ASSERT_TRUE(pumpUntil([&] { return panel->xid() != 0; }));
    pumpIdle();
    const auto rect = shownAt();
    EXPECT_EQ(rect.width, 400);
    EXPECT_GT(rect.height, 60);
}

TEST_F(FlashDesk, TextIsFourteenPixelsWithThreePixelsBetweenLines)
{
    // Padding 14 above and below; one line is the text's own height.
    const auto oneLine = panel->fittingSize(FlashContent{.text = "已取消"}).height;
    const auto twoLines = panel->fittingSize(FlashContent{.text = "已取消\n已取消"}).height;
    const auto lineHeight = oneLine - 28;
    // A 14 px font's line is about 20 px tall (Noto Sans CJK); 14 pt would be about 27.
    EXPECT_GE(lineHeight, 14);
    EXPECT_LE(lineHeight, 22);
    EXPECT_EQ(twoLines - oneLine, lineHeight + 3);
}

} // namespace
} // namespace velmora

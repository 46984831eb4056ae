#include "app/overlays/GtkRecordingBarPanel.h"
#include "app/overlays/RecordingBar.h"

#include <chrono>
#include <functional>
#include <random>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "service/NetworkReachability.h"
#include "support/FakeClock.h"
#include "support/FakeVoiceAudioSource.h"
#include "support/FakeVoiceService.h"
#include "support/MainLoop.h"
#include "system/GdkScreenLayout.h"
#include "system/GlibExecutor.h"
#include "system/X11Connection.h"

namespace velmora {
namespace {

using testing::pumpIdle;
using testing::pumpUntil;

using namespace std::chrono_literals;

// Another application's focused window under everything.
struct OtherWindow {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);

    OtherWindow()
    {
        gtk_window_set_title(GTK_WINDOW(widget), "Other application");
        gtk_window_set_decorated(GTK_WINDOW(widget), FALSE);
        gtk_window_move(GTK_WINDOW(widget), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(widget), 1280, 1024);
        gtk_widget_show_all(widget);
        gtk_window_present(GTK_WINDOW(widget));
    }
    ~OtherWindow() { gtk_widget_destroy(widget); }
};

// A dock along the bottom edge that reserves 60 pixels and stays above normal windows.
struct BottomDock {
    static constexpr int kHeight = 60;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);

    BottomDock(int screenWidth, int screenHeight)
    {
        gtk_window_set_type_hint(GTK_WINDOW(widget), GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_default_size(GTK_WINDOW(widget), screenWidth, kHeight);
        gtk_window_move(GTK_WINDOW(widget), 0, screenHeight - kHeight);
        gtk_widget_realize(widget);
        auto* window = gtk_widget_get_window(widget);
        const long strut[12] = {0, 0, 0, kHeight, 0, 0, 0, 0, 0, 0, 0, screenWidth - 1};
        gdk_property_change(window, gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE), gdk_atom_intern("CARDINAL", FALSE),
            32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut), 12);
        gtk_widget_show_all(widget);
    }
    ~BottomDock() { gtk_widget_destroy(widget); }
};

class RecordingBarDesk : public ::testing::Test {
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
        ASSERT_TRUE(pumpUntil([&] {
            const auto areas = screens->screens();
            return !areas.empty()
                && areas.front().visibleFrame.maxY() <= areas.front().frame.maxY() - BottomDock::kHeight;
        })) << "the dock's strut reaches the work area";
        service->cancels.respondWith([] { return std::monostate{}; });
        voice->attach(service);
    }

    void TearDown() override
    {
        voice->attach(nullptr);
        pumpIdle();
        const auto gone = std::make_exception_ptr(std::runtime_error{"test over"});
        microphone->authorizations.failAll(gone);
        service->creates.failAll(gone);
        pumpIdle();
    }

    [[nodiscard]] Display* display() const { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

    // A recording that has started and shows its bar.
    [[nodiscard]] bool startRecording()
    {
        voice->start(VoiceMode::smart, {}, "zh");
        pumpIdle();
        microphone->authorizations.answer(true);
        if (!pumpUntil([&] { return voice->phase().get() == VoiceCoordinator::Phase::recording; })
            || !pumpUntil([&] { return mapped(); }))
            return false;
        pumpIdle();
        return true;
    }

    // Whether X has mapped the bar, asked straight from the server.
    [[nodiscard]] bool mapped() const
    {
        XSync(display(), False);
        XWindowAttributes attributes{};
        return panel->xid() != 0 && XGetWindowAttributes(display(), panel->xid(), &attributes) != 0
            && attributes.map_state == IsViewable;
    }

    // The bar's place as X reports it, y-down.
    [[nodiscard]] XRectangle shownAt() const
    {
        int x = 0;
        int y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display(), panel->xid(), DefaultRootWindow(display()), 0, 0, &x, &y, &child);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display(), panel->xid(), &attributes);
        return XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(attributes.width),
            static_cast<unsigned short>(attributes.height)};
    }

    // Whether the bar is stacked above the dock among the root's children.
    [[nodiscard]] bool aboveDock() const
    {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display(), DefaultRootWindow(display()), &root, &parent, &children, &count);
        const auto dockWindow = gdk_x11_window_get_xid(gtk_widget_get_window(dock.widget));
        int barIndex = -1;
        int dockIndex = -1;
        for (unsigned i = 0; i < count; ++i) {
            // The dock may sit inside a frame of the window manager's.
            ::Window r = 0;
            ::Window p = 0;
            ::Window* inner = nullptr;
            unsigned innerCount = 0;
            bool holdsDock = children[i] == dockWindow;
            if (!holdsDock && XQueryTree(display(), children[i], &r, &p, &inner, &innerCount) != 0) {
                for (unsigned j = 0; j < innerCount; ++j)
                    holdsDock = holdsDock || inner[j] == dockWindow;
            }
            if (inner)
                XFree(inner);
            if (holdsDock)
                dockIndex = static_cast<int>(i);
            if (children[i] == panel->xid())
                barIndex = static_cast<int>(i);
        }
        if (children)
            XFree(children);
        return barIndex > dockIndex && dockIndex >= 0;
    }

    GlibExecutorContext ui;
    FakeClock clock;
    std::mt19937 generator{1};
    OtherWindow other;
    BottomDock dock{1280, 1024};
    std::shared_ptr<GdkScreenLayout> screens = std::make_shared<GdkScreenLayout>();
    std::shared_ptr<testing::FakeVoiceAudioSource> microphone = std::make_shared<testing::FakeVoiceAudioSource>();
    std::shared_ptr<testing::FakeVoiceService> service = std::make_shared<testing::FakeVoiceService>();
    std::shared_ptr<VoiceCoordinator> voice
        = VoiceCoordinator::create(ui.executor(), microphone, clock, clock, NetworkReachability::make());
    std::shared_ptr<GtkRecordingBarPanel> panel = std::make_shared<GtkRecordingBarPanel>(clock);
    std::shared_ptr<RecordingBar> bar = RecordingBar::create(voice, nullptr, panel, screens,
        AnimationEnvironment{.ui = ui.executor(),
            .clock = &clock,
            .random =
                [this] {
                    return std::uniform_real_distribution<double>{0, 1}(generator);
                },
            .reduceMotion = [] { return GtkRecordingBarPanel::reduceMotion(); }},
        GtkRecordingBarPanel::screenScale());
};

TEST_F(RecordingBarDesk, ShownWithinTheTurnAboveTheDockWithoutTakingTheFocus)
{
    pumpIdle();
    const int paintsBefore = panel->paintsForTesting();
    bar->showNow();
    // No main-loop turn in between: mapped and painted by showNow itself.
    EXPECT_TRUE(mapped());
    EXPECT_GT(panel->paintsForTesting(), paintsBefore);

    pumpIdle();
    const auto rect = shownAt();
    EXPECT_EQ(rect.width, 164);
    EXPECT_EQ(rect.height, 48);
    EXPECT_EQ(rect.y + rect.height, 1024 - BottomDock::kHeight - 30);
    EXPECT_NEAR(rect.x + rect.width / 2.0, 640, 1);
    EXPECT_TRUE(aboveDock());
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other.widget)));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    EXPECT_NE(focus, panel->xid());

    bar->hide();
    EXPECT_FALSE(mapped());
}

TEST_F(RecordingBarDesk, OneClickOnTheCrossCancelsTheRecording)
{
    ASSERT_TRUE(startRecording());
    const auto rect = shownAt();
    // The cross's centre: (140, 24) in the bar's pixels.
    XTestFakeMotionEvent(display(), -1, rect.x + 140, rect.y + 24, CurrentTime);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XFlush(display());
    ASSERT_TRUE(pumpUntil([&] { return voice->phase().get() == VoiceCoordinator::Phase::cancelled; }));
    EXPECT_TRUE(pumpUntil([&] { return !mapped(); }));
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other.widget)));
}

// A frame that looks like the last one reaches no pixel of the window; one that differs does.
TEST_F(RecordingBarDesk, PaintsTheWindowOnlyWhenAFrameDiffers)
{
    ASSERT_FALSE(GtkRecordingBarPanel::reduceMotion()) << "the bars pulse on the test desktop";
    ASSERT_TRUE(startRecording());

    // The fake clock stands still: every frame drawn now is the same picture.
    const int paints = panel->paintsForTesting();
    for (int i = 0; i < 4; ++i) {
        const int frames = panel->framesForTesting();
        panel->viewChanged();
        ASSERT_TRUE(pumpUntil([&] { return panel->framesForTesting() > frames; }));
    }
    EXPECT_EQ(panel->paintsForTesting(), paints);

    clock.advance(300ms); // the pulse moves on
    panel->viewChanged();
    EXPECT_TRUE(pumpUntil([&] { return panel->paintsForTesting() > paints; }));
}

// While buffers of audio come, each draws the bar's frame and paints the window within its
// own turn, at most once a frame of the display, and the display's frames stay off; when
// they stop coming, the display's frames take over again.
TEST_F(RecordingBarDesk, BuffersDrawTheFramesInTheirOwnTurnsWhileTheyCome)
{
    ASSERT_FALSE(GtkRecordingBarPanel::reduceMotion()) << "the bars pulse on the test desktop";
    ASSERT_TRUE(startRecording());
    ASSERT_TRUE(panel->followsDisplayForTesting()) << "no buffer yet: the display's frames";

    clock.advance(300ms); // the pulse moves on
    const int frames = panel->framesForTesting();
    const int paints = panel->paintsForTesting();
    panel->audioArrived(false);
    EXPECT_EQ(panel->framesForTesting(), frames + 1) << "drawn in the buffer's turn";
    EXPECT_EQ(panel->paintsForTesting(), paints + 1) << "and painted in it";
    EXPECT_FALSE(panel->followsDisplayForTesting());

    // A level that moves the bars, but within the same frame of the display.
    panel->audioArrived(true);
    EXPECT_EQ(panel->framesForTesting(), frames + 1);
    clock.advance(30ms);
    panel->audioArrived(true);
    EXPECT_EQ(panel->framesForTesting(), frames + 2);
    EXPECT_FALSE(panel->followsDisplayForTesting());

    // No buffer comes any more (the fake clock stands still; GLib's timer is real).
    EXPECT_TRUE(pumpUntil([&] { return panel->framesForTesting() > frames + 2; }));
    EXPECT_TRUE(panel->followsDisplayForTesting());

    // Hidden, a buffer draws nothing and wakes nothing.
    bar->hide();
    clock.advance(300ms);
    const int hiddenFrames = panel->framesForTesting();
    panel->audioArrived(true);
    EXPECT_EQ(panel->framesForTesting(), hiddenFrames);
    EXPECT_FALSE(panel->followsDisplayForTesting());
}

// Whether `wanted` is `parent` or lies below it in the accessibility tree.
bool inTree(AtkObject* parent, AtkObject* wanted)
{
    if (parent == wanted)
        return true;
    for (int i = 0; i < atk_object_get_n_accessible_children(parent); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(parent, i);
        const bool found = child && inTree(child, wanted);
        if (child)
            g_object_unref(child);
        if (found)
            return true;
    }
    return false;
}

TEST_F(RecordingBarDesk, TheCrossIsAButtonNamedCancelWithThatTooltipOverThePaintedCross)
{
    ASSERT_TRUE(startRecording());
    auto* cross = panel->crossForTesting();
    ASSERT_NE(cross, nullptr);
    EXPECT_TRUE(gtk_widget_is_visible(cross));
    gchar* tooltip = gtk_widget_get_tooltip_text(cross);
    EXPECT_STREQ(tooltip, "取消");
    g_free(tooltip);
    auto* accessible = gtk_widget_get_accessible(cross);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON);
    EXPECT_STREQ(atk_object_get_name(accessible), "取消");
    ASSERT_TRUE(ATK_IS_IMAGE(accessible));
    EXPECT_STREQ(atk_image_get_image_description(ATK_IMAGE(accessible)), "取消");
    EXPECT_TRUE(inTree(gtk_widget_get_accessible(gtk_widget_get_toplevel(cross)), accessible));
    // Where the cross is painted: (125, 9) to (155, 39) in the bar's pixels.
    GtkAllocation where{};
    gtk_widget_get_allocation(cross, &where);
    EXPECT_EQ(where.x, 125);
    EXPECT_EQ(where.y, 9);
    EXPECT_EQ(where.width, 30);
    EXPECT_EQ(where.height, 30);
}

TEST_F(RecordingBarDesk, PrewarmDrawsOffScreenWithoutShowing)
{
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return panel->prewarmedForTesting(); }));
    EXPECT_FALSE(mapped());
    EXPECT_NE(panel->xid(), 0U) << "realized";
}

} // namespace
} // namespace velmora

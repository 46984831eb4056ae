#include "app/overlays/GtkLookupOverlay.h"

#include <chrono>
#include <functional>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "../shortcuts/DesktopInput.h"
#include "support/FakeDesktop.h"
#include "system/GdkScreenLayout.h"
#include "system/X11Connection.h"
#include "system/X11PointerMotion.h"

namespace velmora {
namespace {

using testing::pumpIdle;
using testing::pumpUntil;

// Another application's window, focused, counting the Escape presses it gets.
struct OtherWindow {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int escapes = 0;

    OtherWindow()
    {
        gtk_window_set_title(GTK_WINDOW(widget), "Other application");
        gtk_window_move(GTK_WINDOW(widget), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(widget), 300, 200);
        g_signal_connect(widget, "key-press-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                if (event->keyval == GDK_KEY_Escape)
                    ++static_cast<OtherWindow*>(data)->escapes;
                return TRUE;
            }),
            this);
        gtk_widget_show_all(widget);
        gtk_window_present(GTK_WINDOW(widget));
    }
    ~OtherWindow() { gtk_widget_destroy(widget); }
};

// Asks the window manager to activate `window` as a taskbar or window switcher does: a
// _NET_ACTIVE_WINDOW request from a pager, from a client of its own.
void activateAsAPager(Display* display, unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

class LookupPanelDesk : public ::testing::Test {
protected:
    explicit LookupPanelDesk(bool drawsLate = false) : drawsLate(drawsLate) { }

    static void SetUpTestSuite()
    {
        X11Connection::initThreads();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    void SetUp() override
    {
        makePanel();
        ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(other.widget)) != FALSE; }))
            << "the window manager focuses the other application";
    }

    void makePanel()
    {
        content = gtk_entry_new();
        g_signal_connect(content, "key-press-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                if (event->keyval == GDK_KEY_Escape)
                    ++*static_cast<int*>(data);
                return FALSE;
            }),
            &contentEscapes);
        auto pointerMotion = std::make_unique<X11PointerMotion>();
        motion = pointerMotion.get();
        panel = std::make_shared<GtkLookupOverlay>(GtkLookupOverlay::Options{.screens = screens,
            .motion = std::move(pointerMotion),
            .dismiss =
                [this] {
                    // What the model's close does to the panel.
                    ++dismissed;
                    panel->stopWatchingPointer();
                    panel->hide();
                    panel->setEntered(false);
                },
            .content = content,
            .drawsLate = drawsLate});
    }

    // Moves the pointer to a point of the desktop, as a user would.
    static void warp(double x, double y)
    {
        auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XTestFakeMotionEvent(display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
        XSync(display, False);
    }

    // Moves the pointer and waits until the watching panel has seen the movement.
    void moveTo(double x, double y)
    {
        const auto seen = panel->pointerMovesForTesting();
        const auto rawSeen = motion->rawEventsForTesting();
        warp(x, y);
        ASSERT_TRUE(pumpUntil([&] { return motion->rawEventsForTesting() > rawSeen; })) << "raw motion arrives";
        pumpIdle();
        if (panel->isVisible()) {
            EXPECT_GT(panel->pointerMovesForTesting(), seen);
        }
    }

    // Shows the panel as the model does, the pointer already beside it. Unwatched: as
    // when the pointer's events cannot be selected, so only the window manager's focus
    // reaches it.
    void show(bool watched = true)
    {
        warp(kFrame.x - 30, kFrame.y + 199);
        panel->setFrame(kFrame, false);
        panel->setEntered(false);
        panel->showWithoutActivating();
        if (watched)
            panel->startWatchingPointer();
        // On the screen, as the user sees it: GDK's "viewable" holds from the request, and the
        // window manager maps its frame after the window itself.
        ASSERT_TRUE(pumpUntil([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(typist.display(), panel->xid(), &attributes)
                && attributes.map_state == IsViewable;
        }));
        pumpIdle();
    }

    // Shown, then placed by the window manager: it has done what it does to a new window.
    void showAndWaitForThePlacement(bool watched = true)
    {
        show(watched);
        ASSERT_TRUE(pumpUntil([&] {
            GdkRectangle shown{};
            gdk_window_get_frame_extents(gtk_widget_get_window(panel->window()), &shown);
            return shown.x == 400 && shown.width == 440 && shown.height == 300;
        })) << "the window manager places the panel";
        pumpIdle();
    }

    void pressEscape() { typist.chord({}, "ESC"); }

    static constexpr Rect kFrame{400, 300, 440, 300};

    bool drawsLate;
    OtherWindow other;
    testing::Typist typist;
    std::shared_ptr<GdkScreenLayout> screens = std::make_shared<GdkScreenLayout>();
    GtkWidget* content = nullptr;
    int contentEscapes = 0;
    X11PointerMotion* motion = nullptr;
    std::shared_ptr<GtkLookupOverlay> panel;
    int dismissed = 0;
};

TEST_F(LookupPanelDesk, ShowsWhereAskedWithoutTakingTheFocus)
{
    show();
    // Mapped is not yet placed: the window manager configures the frame afterwards.
    GdkRectangle shown{};
    EXPECT_TRUE(pumpUntil([&] {
        gdk_window_get_frame_extents(gtk_widget_get_window(panel->window()), &shown);
        return shown.width == 440 && shown.height == 300;
    }));
    EXPECT_EQ(shown.x, 400);
    EXPECT_EQ(shown.y, 300);
    EXPECT_EQ(shown.width, 440);
    EXPECT_EQ(shown.height, 300);
    pumpIdle();
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other.widget)));
    EXPECT_FALSE(panel->isKey());
}

TEST_F(LookupPanelDesk, ANeverEnteredPanelStaysWithin160)
{
    show();
    moveTo(kFrame.x - 100, kFrame.y + 149);
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(panel->isVisible());
    moveTo(kFrame.x + kFrame.width + 100, kFrame.y - 101);
    EXPECT_EQ(dismissed, 0);
    moveTo(kFrame.x - 161, kFrame.y + 149);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(panel->isVisible());
    // No longer watched: the raw events are deselected. (The server writes an event to its
    // connection before it answers the sync that follows the movement.)
    const auto raw = motion->rawEventsForTesting();
    warp(kFrame.x + 10, kFrame.y + 289);
    pumpIdle();
    EXPECT_EQ(motion->rawEventsForTesting(), raw);
}

// A drag elsewhere holds the pointer for the window it started in (the window manager's
// root, here): the panel still follows the pointer and closes once it is far enough.
TEST_F(LookupPanelDesk, ADragThatStartedElsewhereStillClosesIt)
{
    show();
    XTestFakeButtonEvent(typist.display(), 1, True, CurrentTime);
    XSync(typist.display(), False);
    moveTo(kFrame.x - 100, kFrame.y + 149);
    EXPECT_EQ(dismissed, 0);
    moveTo(kFrame.x - 161, kFrame.y + 149);
    EXPECT_EQ(dismissed, 1);
    XTestFakeButtonEvent(typist.display(), 1, False, CurrentTime);
    XSync(typist.display(), False);
}

TEST_F(LookupPanelDesk, EnteringFocusesItThenLeavingBeyondFourClosesIt)
{
    show();
    moveTo(kFrame.x + 200, kFrame.y + 149);
    EXPECT_TRUE(panel->entered());
    ASSERT_TRUE(pumpUntil([&] { return panel->isKey(); })) << "entering makes the panel the focused window";
    EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(other.widget))); // the other window lost the focus
    moveTo(kFrame.x - 3, kFrame.y + 149);
    EXPECT_EQ(dismissed, 0);
    moveTo(kFrame.x + kFrame.width + 3, kFrame.y - 3);
    EXPECT_EQ(dismissed, 0);
    moveTo(kFrame.x - 5, kFrame.y + 149);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(panel->window())));
}

TEST_F(LookupPanelDesk, EscapeClosesItOnlyWhenItIsKey)
{
    show();
    pressEscape();
    ASSERT_TRUE(pumpUntil([&] { return other.escapes == 1; })) << "Escape goes to the focused window";
    EXPECT_EQ(dismissed, 0);

    moveTo(kFrame.x + 200, kFrame.y + 149);
    ASSERT_TRUE(pumpUntil([&] { return panel->isKey(); }));
    pressEscape();
    ASSERT_TRUE(pumpUntil([&] { return dismissed == 1; }));
    EXPECT_EQ(contentEscapes, 0); // caught before the content
    EXPECT_EQ(other.escapes, 1);
}

// The user makes the panel key as any window: a click into it, or the window manager's
// activation (a taskbar, a window switcher) while the pointer is elsewhere. Escape then
// closes it, and the window the user was in has the focus again.
TEST_F(LookupPanelDesk, MadeKeyByTheWindowManagerEscapeClosesIt)
{
    struct Case {
        const char* way;
        std::function<void()> makeKey;
    };
    const Case cases[] = {
        {"a click into it",
            [this] {
                showAndWaitForThePlacement(false);
                warp(kFrame.x + 200, kFrame.y + 149);
                typist.click(1);
            }},
        {"an activation",
            [this] {
                showAndWaitForThePlacement();
                activateAsAPager(typist.display(), panel->xid());
            }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.way);
        const auto before = dismissed;
        test.makeKey();
        if (!pumpUntil([&] { return panel->isKey(); }, std::chrono::seconds{5})) {
            ADD_FAILURE() << "the panel does not take the focus";
            panel->stopWatchingPointer();
            panel->hide();
            continue;
        }
        EXPECT_EQ(dismissed, before);
        pressEscape();
        ASSERT_TRUE(pumpUntil([&] { return dismissed == before + 1; })) << "Escape closes it";
        EXPECT_FALSE(panel->isVisible());
        EXPECT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(other.widget)) != FALSE; }))
            << "the focus is back where the user was";
    }
    EXPECT_EQ(other.escapes, 0);
}

// Showing it never takes the keyboard from the window the user types in, also once it has
// had the focus before: the keys still go there.
TEST_F(LookupPanelDesk, ItNeverTakesTheFocusWhenItAppears)
{
    for (int showing = 1; showing <= 3; ++showing) {
        SCOPED_TRACE(showing);
        showAndWaitForThePlacement();
        EXPECT_FALSE(panel->isKey());
        EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other.widget)));
        pressEscape();
        ASSERT_TRUE(pumpUntil([&] { return other.escapes == showing; })) << "the key goes to the other window";
        EXPECT_TRUE(panel->isVisible());
        // Had the focus and a key: the next showing starts from there.
        warp(kFrame.x + 200, kFrame.y + 149);
        typist.click(1);
        ASSERT_TRUE(pumpUntil([&] { return panel->isKey(); }));
        typist.chord({}, "AC01");
        pressEscape();
        ASSERT_TRUE(pumpUntil([&] { return dismissed == showing; }));
        ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(other.widget)) != FALSE; }));
    }
}

TEST_F(LookupPanelDesk, PointerEventsAreSelectedOncePerShowing)
{
    show();
    panel->startWatchingPointer();
    EXPECT_EQ(motion->selectionsForTesting(), 1u);
    panel->stopWatchingPointer();
    panel->hide();
    show();
    EXPECT_EQ(motion->selectionsForTesting(), 2u);
}

// A panel whose content draws late, as the application's page does.
class StagedPanelDesk : public LookupPanelDesk {
protected:
    StagedPanelDesk() : LookupPanelDesk(true) { }

    // Whether any pixel of the panel (or of a frame around it) is mapped on the screen.
    bool onTheScreen() const
    {
        auto* display = typist.display();
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, panel->xid(), &attributes) || attributes.map_state != IsViewable)
            return false;
        int x = 0;
        int y = 0;
        Window child = 0;
        const Window root = DefaultRootWindow(display);
        XTranslateCoordinates(display, panel->xid(), root, 0, 0, &x, &y, &child);
        XWindowAttributes screen{};
        XGetWindowAttributes(display, root, &screen);
        return x < screen.width && y < screen.height && x + attributes.width > 0 && y + attributes.height > 0;
    }

    // Staged as the shortcut's press does, then shown while the content still draws: the
    // window is mapped all along, on no monitor.
    void stageThenShow()
    {
        panel->prewarm();
        ASSERT_TRUE(pumpUntil([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(typist.display(), panel->xid(), &attributes)
                && attributes.map_state == IsViewable;
        })) << "staging maps the window";
        EXPECT_FALSE(panel->isVisible()) << "staged is not shown";
        EXPECT_TRUE(overrideRedirect()) << "no window manager places it on a monitor";
        EXPECT_FALSE(onTheScreen());
        warp(kFrame.x - 30, kFrame.y + 199);
        panel->setFrame(kFrame, false);
        panel->setEntered(false);
        panel->showWithoutActivating();
        panel->startWatchingPointer();
        pumpIdle();
        EXPECT_TRUE(panel->isVisible()) << "shown, as far as the lookup knows";
        EXPECT_FALSE(onTheScreen()) << "the content has not drawn yet";
        EXPECT_TRUE(pumpUntil([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(typist.display(), panel->xid(), &attributes) && attributes.width == 440
                && attributes.height == 300;
        })) << "the content lays itself out at the size it is shown at";
        EXPECT_FALSE(onTheScreen());
    }

    bool overrideRedirect() const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(typist.display(), panel->xid(), &attributes) && attributes.override_redirect;
    }

    // The content reports its state, then its paint: only the paint brings it in place.
    void contentDrawn()
    {
        panel->pageReady();
        pumpIdle();
        EXPECT_FALSE(onTheScreen()) << "a state not yet painted";
        panel->pagePainted();
        ASSERT_TRUE(pumpUntil([&] {
            GdkRectangle shown{};
            gdk_window_get_frame_extents(gtk_widget_get_window(panel->window()), &shown);
            return onTheScreen() && shown.x == 400 && shown.y == 300;
        })) << "in place once painted";
        pumpIdle();
        EXPECT_FALSE(overrideRedirect()) << "in place, the window manager manages it as any window";
    }
};

// After staging the panel is the same window as any other showing: it leaves the focus
// where it was, takes it on entering, and closes by Escape or by the pointer leaving.
TEST_F(StagedPanelDesk, ShowsOnlyOnceItsContentHasPaintedThenClosesAsEver)
{
    struct Case {
        const char* way;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Escape when key",
            [this] {
                moveTo(kFrame.x + 200, kFrame.y + 149);
                ASSERT_TRUE(pumpUntil([&] { return panel->isKey(); })) << "entering makes it key";
                pressEscape();
            }},
        {"the pointer leaving", [this] { moveTo(kFrame.x - 161, kFrame.y + 149); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.way);
        const auto before = dismissed;
        stageThenShow();
        contentDrawn();
        EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other.widget))) << "it appears without the focus";
        test.close();
        ASSERT_TRUE(pumpUntil([&] { return dismissed == before + 1; }));
        EXPECT_FALSE(panel->isVisible());
        EXPECT_TRUE(pumpUntil([&] { return !onTheScreen(); }));
        EXPECT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(other.widget)) != FALSE; }));
        // Drawn once, the next showing needs no staging.
        show();
        EXPECT_TRUE(pumpUntil([&] { return onTheScreen(); }));
        EXPECT_FALSE(panel->stagedForTesting());
        panel->stopWatchingPointer();
        panel->hide();
        // The next case stages a panel whose content draws anew.
        panel = nullptr;
        makePanel();
    }
    EXPECT_EQ(contentEscapes, 0);
}

// A lookup closed while its panel was staged never shows it, even once the content paints.
TEST_F(StagedPanelDesk, ClosedWhileStagedItNeverShows)
{
    stageThenShow();
    panel->stopWatchingPointer();
    panel->hide();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->stagedForTesting());
    panel->pageReady();
    panel->pagePainted();
    pumpIdle();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(onTheScreen());
    EXPECT_FALSE(gtk_widget_get_visible(panel->window()));
}

TEST_F(LookupPanelDesk, TheWorkAreaIsThatOfTheMonitorUnderThePoint)
{
    auto layout = std::make_shared<testing::FakeScreenLayout>();
    layout->monitors = {ScreenArea{{0, 0, 1280, 1024}, {0, 0, 1280, 984}},
        ScreenArea{{1280, -256, 1920, 1080}, {1280, -226, 1920, 1050}}};
    GtkLookupOverlay twoMonitors{GtkLookupOverlay::Options{.screens = layout}};
    EXPECT_EQ(twoMonitors.visibleFrame({1500, 423}), (Rect{1280, -226, 1920, 1050}));
    EXPECT_EQ(twoMonitors.visibleFrame({100, 923}), (Rect{0, 0, 1280, 984}));
    EXPECT_EQ(twoMonitors.visibleFrame({-50, -3977}), (Rect{0, 0, 1280, 984})); // off every monitor: the primary
    layout->monitors.clear();
    twoMonitors.setFrame(Rect{10, 20, 440, 300}, false);
    EXPECT_EQ(twoMonitors.visibleFrame({100, 100}), (Rect{10, 20, 440, 300}));
}

} // namespace
} // namespace velmora

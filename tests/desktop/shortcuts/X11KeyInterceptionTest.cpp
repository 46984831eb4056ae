/*
 * Checks on a live X display that a plain Escape is taken from the focused window while a watcher
 * runs, and belongs to that window again once it stops. The fixture sets the watcher beside a GTK
 * window that counts the Escapes still given to it, while a Typist plays the keys in. Keys reach
 * both through the X server at their own pace, so the tests pump the main loop until a marker key
 * has arrived and only then compare counts. One test has Escape free to grab; in the other a
 * second client holds it first, and the watcher keeps to this application's own windows.
 */
#include "system/X11KeyInterception.h"

#include <cstdlib>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <gtk/gtk.h>

#include "DesktopInput.h"
#include "input/EscapeKeyWatcher.h"
#include "system/GlibExecutor.h"
#include "system/X11Connection.h"
#include "system/X11Keyboard.h"

namespace velmora {
namespace {

using testing::nextWindowEvent;
using testing::pumpIdle;
using testing::pumpUntil;
using testing::Typist;

// This application's window, with the Escape presses it receives.
struct OwnWindow {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int escapes = 0;
    int shiftEscapes = 0;

    OwnWindow()
    {
        gtk_window_set_title(GTK_WINDOW(widget), "Velmora test window");
        gtk_window_set_default_size(GTK_WINDOW(widget), 300, 200);
        g_signal_connect(widget, "key-press-event", G_CALLBACK(&OwnWindow::onKey), this);
        gtk_widget_show_all(widget);
        gtk_window_present(GTK_WINDOW(widget));
    }
    ~OwnWindow() { gtk_widget_destroy(widget); }

    static gboolean onKey(GtkWidget*, GdkEventKey* key, gpointer data)
    {
        auto* self = static_cast<OwnWindow*>(data);
        // GDK gives the same keyval with Shift held, so the modifier state is what tells the
        // marker key from a plain Escape.
        if (key->keyval == GDK_KEY_Escape)
            ++((key->state & GDK_SHIFT_MASK) ? self->shiftEscapes : self->escapes);
        // TRUE ends GTK's handling of the key, so counting is all that a key does in this window.
        return TRUE;
    }
};

// Members are destroyed in reverse order, so the watcher goes before the interception, the
// keyboard and the executor it was built on.
struct EscapeDesk : ::testing::Test {
    static void SetUpTestSuite()
    {
        // Xlib's threads first, before GDK opens its display, as the application does.
        X11Connection::initThreads();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    GlibExecutorContext ui;
    X11Keyboard keyboard;
    X11KeyInterception keys{keyboard};
    EscapeKeyWatcher watcher{ui.executor(), keys};
    Typist typist;
    OwnWindow window;
    int actions = 0;

    void SetUp() override
    {
        watcher.action = [this] { ++actions; };
        ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window.widget)) != FALSE; }))
            << "the window manager focuses the new window";
    }

    // Shift+Escape always reaches the focused window; once it has, a plain Escape typed
    // before it has been handled too.
    void settle()
    {
        // Read before typing, so that a Shift+Escape from an earlier call cannot satisfy the wait.
        const int before = window.shiftEscapes;
        typist.chord({"LFSH"}, "ESC");
        ASSERT_TRUE(pumpUntil([&] { return window.shiftEscapes > before; }));
        pumpIdle();
    }
};

TEST_F(EscapeDesk, TakesPlainEscapeFromEveryWindowWhileWatching)
{
    watcher.start();
    ASSERT_TRUE(watcher.consumesInOtherApps());
    typist.chord({}, "ESC");
    settle();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(window.escapes, 0);
    EXPECT_EQ(window.shiftEscapes, 1) << "Shift+Escape passes";

    // Held: repeats are swallowed without acting.
    XkbSetAutoRepeatRate(typist.display(), XkbUseCoreKbd, 60, 20);
    const auto before = keyboard.keyEventsForTesting();
    typist.down("ESC");
    // The release is held back until more key events have come, so the repeats happen while the
    // key is still down. The count then goes from 1 to 2, one action for the whole hold.
    ASSERT_TRUE(pumpUntil([&] { return keyboard.keyEventsForTesting() >= before + 4; }));
    typist.up("ESC");
    settle();
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(window.escapes, 0);

    // A new layout leaves Escape where it was: its grab is kept throughout.
    const auto ungrabs = keyboard.ungrabRequestsForTesting();
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    // setxkbmap has ended by now; the round trip brings the mapping change into Xlib's queue,
    // where pumpIdle can hand it on.
    XSync(keyboard.connection().display(), False);
    pumpIdle();
    EXPECT_EQ(keyboard.ungrabRequestsForTesting(), ungrabs);
    typist.chord({}, "ESC");
    settle();
    EXPECT_EQ(actions, 3);
    EXPECT_EQ(window.escapes, 0);
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    XSync(keyboard.connection().display(), False);
    pumpIdle();

    watcher.stop();
    typist.chord({}, "ESC");
    ASSERT_TRUE(pumpUntil([&] { return window.escapes == 1; })) << "Escape is the window's again";
    EXPECT_EQ(actions, 3);
}

TEST_F(EscapeDesk, WatchesOnlyItsOwnWindowsWhenAnotherClientHoldsEscape)
{
    Typist other;
    auto* display = other.display();
    const auto root = DefaultRootWindow(display);
    const auto escape = static_cast<int>(other.keycode("ESC"));
    // Modifier mask 0 means Escape alone. X grants a key and modifier combination on a window to
    // one client at a time, so a later grab of it on the root is refused.
    XGrabKey(display, escape, 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    watcher.start();
    EXPECT_TRUE(watcher.isWatching());
    EXPECT_FALSE(watcher.consumesInOtherApps());
    // Let Escape flow to the focused window again; the watcher stays with its own windows.
    XUngrabKey(display, escape, 0, root);
    XSync(display, False);

    typist.chord({}, "ESC");
    settle();
    EXPECT_EQ(actions, 1) << "Escape in this application's window";
    EXPECT_EQ(window.escapes, 0) << "and swallowed there";

    // Another application's window in front: its Escape is its own.
    const auto otherWindow = XCreateSimpleWindow(display, root, 400, 300, 200, 100, 0, 0, 0);
    XSelectInput(display, otherWindow, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display, otherWindow);
    XEvent event{};
    do {
        ASSERT_TRUE(nextWindowEvent(display, otherWindow, StructureNotifyMask, &event));
    } while (event.type != MapNotify);
    // X refuses the focus to a window that is not viewable, hence the wait for MapNotify above,
    // which skips other structure events.
    XSetInputFocus(display, otherWindow, RevertToParent, CurrentTime);
    ASSERT_TRUE(nextWindowEvent(display, otherWindow, FocusChangeMask, &event));
    typist.chord({}, "ESC");
    ASSERT_TRUE(nextWindowEvent(display, otherWindow, KeyPressMask, &event));
    EXPECT_EQ(event.xkey.keycode, static_cast<unsigned>(escape));
    pumpIdle();
    EXPECT_EQ(actions, 1);
    XDestroyWindow(display, otherWindow);
    XSync(display, False);
}

} // namespace
} // namespace velmora

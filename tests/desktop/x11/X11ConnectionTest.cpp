/*
 * Exercises the X connection wrapper on a live display: trapping request errors, reading atoms and
 * properties, and failing to open. X reports the error of a request some time after it was sent,
 * so the trap tests send requests known to fail and check which trap reports them. Two connections
 * in one process are two clients to the server, which lets a key grab conflict with itself here.
 */
#include "system/X11Connection.h"

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmora {
namespace {

TEST(X11ConnectionTest, TrapsTheErrorOfTheRequestsItRan)
{
    const X11Connection first;
    const X11Connection second;
    auto* display = first.display();
    const auto keycode = XKeysymToKeycode(display, XK_q);
    ASSERT_NE(keycode, 0);
    const auto grab = [&](const X11Connection& connection) {
        return connection.trapErrors([&] {
            XGrabKey(connection.display(), keycode, Mod4Mask | Mod1Mask | ControlMask, connection.root(), False,
                GrabModeAsync, GrabModeAsync);
        });
    };
    EXPECT_EQ(grab(first), 0);
    EXPECT_EQ(grab(second), BadAccess) << "a key another client holds";
    EXPECT_EQ(first.trapErrors([] {}), 0) << "an earlier trap's error is not reported again";

    // The error of an untrapped request is neither fatal nor reported by the next trap.
    XUngrabKey(display, keycode, Mod4Mask | Mod1Mask | ControlMask, first.root());
    XDestroyWindow(second.display(), 0x1234567);
    // Makes the error of the bad window id arrive now, before the next trap begins.
    XSync(second.display(), False);
    EXPECT_EQ(second.trapErrors([] {}), 0);
}

TEST(X11ConnectionTest, ANestedTrapKeepsItsOwnError)
{
    const X11Connection connection;
    // No X error code is negative, so -1 would show that the inner trap never ran.
    int inner = -1;
    const int outer = connection.trapErrors([&] {
        inner = connection.trapErrors([&] { XDestroyWindow(connection.display(), 0x1234567); });
        // Mapping the root changes nothing and raises no error, so the outer trap has a successful
        // request of its own after the inner failure.
        XMapWindow(connection.display(), connection.root());
    });
    EXPECT_EQ(inner, BadWindow);
    EXPECT_EQ(outer, 0);
}

TEST(X11ConnectionTest, ReadsPropertiesAndAtoms)
{
    const X11Connection connection;
    auto* display = connection.display();
    const auto window = XCreateSimpleWindow(display, connection.root(), 0, 0, 10, 10, 0, 0, 0);
    const auto cardinal = connection.atom("VELMORA_TEST_CARDINAL");
    EXPECT_EQ(connection.atom("VELMORA_TEST_CARDINAL"), cardinal);
    EXPECT_EQ(connection.atomName(cardinal), "VELMORA_TEST_CARDINAL");
    // Xlib takes 32-bit items as longs. 4'000'000'000 is above 2'147'483'647, so a reader that
    // treated the item as signed would return -294'967'296 instead.
    const long values[] = {7, 4'000'000'000};
    XChangeProperty(
        display, window, cardinal, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values), 2);
    const auto latin = connection.atom("VELMORA_TEST_LATIN");
    // 0xE9 is é in Latin-1, the encoding of STRING, but is not valid UTF-8 by itself; the text
    // read back must be converted.
    const unsigned char caf[] = {'c', 'a', 'f', 0xE9};
    XChangeProperty(display, window, latin, XA_STRING, 8, PropModeReplace, caf, 4);
    const auto utf8 = connection.atom("VELMORA_TEST_UTF8");
    const std::string title = "随心落笔";
    XChangeProperty(display, window, utf8, connection.atom("UTF8_STRING"), 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    connection.sync();

    EXPECT_EQ(connection.longProperty(window, cardinal, XA_CARDINAL), (std::vector<unsigned long>{7, 4'000'000'000}));
    EXPECT_EQ(connection.longProperty(window, cardinal, XA_WINDOW), std::nullopt) << "another type";
    EXPECT_EQ(connection.longProperty(window, latin), std::nullopt) << "another format";
    EXPECT_EQ(connection.textProperty(window, latin), "caf\u00e9");
    EXPECT_EQ(connection.textProperty(window, utf8), title);
    EXPECT_EQ(connection.textProperty(window, connection.atom("VELMORA_TEST_MISSING")), std::nullopt);
    EXPECT_EQ(connection.textProperty(0x1234567, utf8), std::nullopt) << "a window that is gone";
    XDestroyWindow(display, window);
}

TEST(X11ConnectionTest, RefusesADisplayThatIsNotThere)
{
    // Caught by hand because the error's kind is compared, not just its type.
    try {
        const X11Connection connection{":999"};
        FAIL();
    } catch (const X11Error& error) {
        EXPECT_EQ(error.kind, X11Error::Kind::cannotOpen);
    }
}

} // namespace
} // namespace velmora

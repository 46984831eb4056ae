// What every desktop test relies on from scripts/with-desktop: a display of its own with
// the input extensions, a window manager, the accessibility registry, private folders.

#include <cstdlib>
#include <string>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

#include "system/GlibPtr.h"
#include "system/X11Ptr.h"

namespace velmora {
namespace {

// An unset variable comes back as an empty string, since a std::string must not be built from a
// null pointer. Callers can't tell unset from empty.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

TEST(DesktopEnvironmentTest, OffersADisplayWithTheInputExtensions)
{
    const DisplayPtr display{XOpenDisplay(nullptr)};
    ASSERT_TRUE(display) << "DISPLAY=" << environment("DISPLAY");
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    EXPECT_TRUE(XTestQueryExtension(display.get(), &event, &error, &major, &minor));
    ASSERT_TRUE(XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error));
    // XIQueryVersion reads these as the version the client wants and writes back the server's, so
    // they are set again after XTestQueryExtension filled them with its own.
    major = 2;
    minor = 2;
    EXPECT_EQ(XIQueryVersion(display.get(), &major, &minor), Success);
}

TEST(DesktopEnvironmentTest, RunsAWindowManager)
{
    const DisplayPtr display{XOpenDisplay(nullptr)};
    ASSERT_TRUE(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const auto check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", False);
    // The call returns Success even when the property is absent, leaving type None and count 0, so
    // the checks on type and count are what detect a window manager. The length of 1 asks for one
    // 32-bit item, a single window id.
    ASSERT_EQ(XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), check, 0, 1, False, XA_WINDOW, &type,
                  &format, &count, &after, &raw),
        Success);
    const XFreePtr<unsigned char> data{raw};
    EXPECT_EQ(type, XA_WINDOW);
    EXPECT_EQ(count, 1u);
}

TEST(DesktopEnvironmentTest, ReachesTheAccessibilityRegistry)
{
    const auto address = environment("AT_SPI_BUS_ADDRESS");
    ASSERT_FALSE(address.empty());
    GError* raw = nullptr;
    // The message bus flag makes GIO say Hello to the bus, which must happen before a call can be
    // sent to a named service.
    const GObjectPtr<GDBusConnection> bus{g_dbus_connection_new_for_address_sync(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw)};
    GErrorPtr error{raw};
    ASSERT_TRUE(bus) << (error ? error->message : "");
    raw = nullptr;
    // Any reply within 5000 ms passes; the name it carries is not looked at.
    const GVariantPtr reply{
        g_dbus_connection_call_sync(bus.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw)};
    error.reset(raw);
    EXPECT_TRUE(reply) << (error ? error->message : "");
}

TEST(DesktopEnvironmentTest, KeepsHomeAndXdgFoldersPrivate)
{
    const auto root = environment("VELMORA_TEST_DESKTOP_ROOT");
    // An empty root would be found at 0 in every value, so the loop below would prove nothing.
    ASSERT_FALSE(root.empty());
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        SCOPED_TRACE(name);
        // Searching back from position 0 can match only at the start: root "/tmp/d" in
        // "/tmp/d/home" gives 0, while a path elsewhere or an unset variable gives npos.
        EXPECT_EQ(environment(name).rfind(root, 0), 0u) << environment(name);
    }
}

} // namespace
} // namespace velmora

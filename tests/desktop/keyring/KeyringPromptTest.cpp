// A locked login keyring is opened through the desktop's own prompt before the saved login
// is read: the user types the password and the read goes on; a dismissed prompt leaves the
// keyring locked and the read fails as a store that could not be used.
#include "system/LibsecretStore.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include "service/SessionVaultError.h"
#include "support/Digest.h"
#include "support/MainLoop.h"
#include "support/SecretServiceProbe.h"
#include "support/StandinProcess.h"
#include "system/X11Connection.h"

namespace velmora {
namespace {

using testing::pumpUntil;
using testing::SecretServiceProbe;
using testing::secretServiceVariable;

// Whether a window of that class is mapped anywhere below `window`.
bool mappedWithClass(Display* display, Window window, const std::string& wanted)
{
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) != 0) {
        const bool match = hint.res_name && wanted == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes attributes{};
        if (match && XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable)
            return true;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
        found = mappedWithClass(display, children[i], wanted);
    if (children)
        XFree(children);
    return found;
}

class KeyringPrompt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        X11Connection::initThreads();
        // A desktop session hands its display to the programs the bus starts; the test
        // desktop's bus is private, so the test does that here.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "DISPLAY", g_getenv("DISPLAY"));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_EQ(error, nullptr) << error->message;
        g_variant_unref(reply);
        g_object_unref(bus);
    }

    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        store.write("kept", service, "account");
        collection = probe.defaultCollection();
        probe.lock(collection);
        ASSERT_TRUE(probe.isLocked(collection));
    }

    void TearDown() override
    {
        if (probe.isLocked(collection))
            probe.unlock(collection, secretServiceVariable("VELMORA_TEST_KEYRING_PASSWORD"));
        store.deleteItem(service, "account");
        XCloseDisplay(display);
    }

    // Starts a read on another thread: it waits in the prompt.
    std::future<std::optional<std::string>> readInBackground()
    {
        return std::async(std::launch::async, [this] { return LibsecretStore{}.read(service, "account"); });
    }

    [[nodiscard]] bool promptShown() const
    {
        return mappedWithClass(display, DefaultRootWindow(display), "gcr-prompter");
    }

    Display* display = nullptr;
    std::string service = "app.velmora.test." + randomUuid() + ".session";
    std::string collection;
    LibsecretStore store;
    SecretServiceProbe probe;
};

TEST_F(KeyringPrompt, TheTypedPasswordOpensTheKeyringAndTheReadGoesOn)
{
    auto read = readInBackground();
    ASSERT_TRUE(pumpUntil([&] { return promptShown(); })) << "the keyring asks for its password";
    runProgram({"xdotool", "type", "--delay", "10", secretServiceVariable("VELMORA_TEST_KEYRING_PASSWORD")});
    runProgram({"xdotool", "key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return read.wait_for(std::chrono::seconds{0}) == std::future_status::ready; }));
    EXPECT_EQ(read.get(), "kept");
    EXPECT_FALSE(probe.isLocked(collection));
}

TEST_F(KeyringPrompt, ADismissedPromptLeavesTheKeyringLockedAndTheReadFails)
{
    auto read = readInBackground();
    ASSERT_TRUE(pumpUntil([&] { return promptShown(); })) << "the keyring asks for its password";
    runProgram({"xdotool", "key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return read.wait_for(std::chrono::seconds{0}) == std::future_status::ready; }));
    try {
        (void)read.get();
        ADD_FAILURE() << "the read went on without the password";
    } catch (const SessionVaultError& error) {
        EXPECT_EQ(error.kind(), SessionVaultError::Kind::unavailable);
    }
    EXPECT_TRUE(probe.isLocked(collection));
}

} // namespace
} // namespace velmora

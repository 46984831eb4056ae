/*
 * Finds a display name for this machine by asking the hostname service on the system bus for its
 * pretty name, and falls back to GLib's host name when that gives nothing usable. Bus errors are
 * freed and turned into an empty string, which is what triggers the fallback.
 */
#include "system/HostName.h"

#include <gio/gio.h>

#include "system/GlibPtr.h"

namespace velmora {

namespace {

constexpr int kHostnamedTimeoutMs = 500;

std::string prettyHostName()
{
    GError* error = nullptr;
    const GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)};
    if (!bus) {
        g_clear_error(&error);
        return {};
    }
    // The "(v)" reply type makes GIO report any other shape as an error, so the unpacking below
    // can rely on it.
    const GVariantPtr reply{g_dbus_connection_call_sync(bus.get(), "org.freedesktop.hostname1",
        "/org/freedesktop/hostname1", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kHostnamedTimeoutMs, nullptr, &error)};
    if (!reply) {
        g_clear_error(&error);
        return {};
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    const GVariantPtr value{boxed};
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
        return {};
    return g_variant_get_string(value.get(), nullptr);
}

} // namespace

std::string localHostName()
{
    auto pretty = prettyHostName();
    // A name of only blanks counts as unset.
    if (pretty.find_first_not_of(" \t\r\n") != std::string::npos)
        return pretty;
    const char* host = g_get_host_name();
    return host ? std::string{host} : std::string{};
}

} // namespace velmora

/*
 * Talks to the Secret Service with blocking D-Bus calls and turns the GVariant replies into plain
 * C++ values. The methods build their parameters and pass them through call, which checks the
 * reply's type and turns a GError into an exception. The replies belong to the caller, so strings
 * are copied out before a reply is released. The session bus connection taken in the constructor
 * serves all the calls.
 */
#include "support/SecretServiceProbe.h"

#include <cstdlib>
#include <stdexcept>

#include <gio/gio.h>

namespace velmora::testing {

namespace {

constexpr auto kServicePath = "/org/freedesktop/secrets";
constexpr auto kServiceName = "org.freedesktop.secrets";

// Takes over the error: its message is copied before g_error_free, because the exception outlives
// it. Null means success and does nothing.
void expectNoError(GError* error)
{
    if (error) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error{message};
    }
}

} // namespace

std::string secretServiceVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        throw std::runtime_error{std::string{name} + " is not set: run this test through scripts/with-secret-service"};
    return value;
}

SecretServiceProbe::SecretServiceProbe()
{
    GError* error = nullptr;
    // This gives a reference to a connection shared across the process, so the destructor drops
    // the reference and does not close the bus.
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    expectNoError(error);
}

SecretServiceProbe::~SecretServiceProbe()
{
    g_object_unref(m_bus);
}

std::vector<std::string> SecretServiceProbe::searchItems(
    const std::vector<std::pair<std::string, std::string>>& attributes)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes)
        g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    // g_variant_new consumes the builder, and the D-Bus call takes the floating parameters, so
    // neither is released here.
    GVariant* reply = call(
        kServicePath, "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &builder), "(aoao)");
    std::vector<std::string> paths;
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    // Both iterators are newly allocated and freed in the loop, while "&o" lends paths that live
    // inside the reply. Unlocked items come first in the result.
    g_variant_get(reply, "(aoao)", &unlocked, &locked);
    for (GVariantIter* list : {unlocked, locked}) {
        const gchar* path = nullptr;
        while (g_variant_iter_next(list, "&o", &path))
            paths.emplace_back(path);
        g_variant_iter_free(list);
    }
    g_variant_unref(reply);
    return paths;
}

std::string SecretServiceProbe::defaultCollection()
{
    GVariant* reply
        = call(kServicePath, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string result{path};
    g_variant_unref(reply);
    return result;
}

bool SecretServiceProbe::isLocked(const std::string& collection)
{
    GVariant* reply = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    GVariant* value = nullptr;
    // Unpacking "v" gives a new reference to the inner value, so it is released as well as the
    // reply.
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

void SecretServiceProbe::setDefaultCollection(const std::string& collection)
{
    g_variant_unref(call(kServicePath, "org.freedesktop.Secret.Service", "SetAlias",
        g_variant_new("(so)", "default", collection.c_str()), "()"));
}

void SecretServiceProbe::lock(const std::string& collection)
{
    // "^ao" reads the array up to the null entry, so that entry must stay last.
    const gchar* paths[] = {collection.c_str(), nullptr};
    g_variant_unref(
        call(kServicePath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths), "(aoo)"));
}

void SecretServiceProbe::unlock(const std::string& collection, const std::string& password)
{
    // The secret sent below has to name an open session, so this call comes first.
    GVariant* opened = call(kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* ignored = nullptr;
    const gchar* session = nullptr;
    // The session path points into `opened`, which is therefore released last, after Close has
    // used the path.
    g_variant_get(opened, "(v&o)", &ignored, &session);
    g_variant_unref(ignored);
    // The "@" items are ready-made values that the tuple takes over. The password goes as a byte
    // array with its explicit length.
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    g_variant_unref(call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret), "()"));
    g_variant_unref(call(session, "org.freedesktop.Secret.Session", "Close", nullptr, "()"));
    g_variant_unref(opened);
}

GVariant* SecretServiceProbe::call(
    const char* path, const char* interface, const char* method, GVariant* parameters, const char* replyType)
{
    GError* error = nullptr;
    // The reply must match replyType or the call fails, which lets callers unpack it without
    // checking. The wait ends after 10 seconds.
    GVariant* reply = g_dbus_connection_call_sync(m_bus, kServiceName, path, interface, method, parameters,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    expectNoError(error);
    return reply;
}

} // namespace velmora::testing

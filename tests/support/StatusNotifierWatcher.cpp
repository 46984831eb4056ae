/*
 * Plays the desktop's side of the tray protocol on the session bus through GDBus. Incoming
 * registrations and property reads arrive in Handlers, which get the watcher as user data and
 * share m_items and m_owned with it; they run only while the default main context is pumped. In
 * the other direction, itemProperty and menu call the item and block the thread without pumping,
 * so an item served from that same thread could not answer them. Failed property reads come back
 * empty, while a missing menu or a failed layout call throws.
 */
#include "support/StatusNotifierWatcher.h"

#include <stdexcept>

#include <gio/gio.h>

namespace velmora::testing {

namespace {

// GDBus checks incoming calls against this description and refuses unknown members or wrong
// argument types itself, so the handlers unpack without checking. A method or property added here
// needs a branch in Handlers.
constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Milliseconds allowed for each call to an item, so one that hangs fails the test instead of
// blocking it.
constexpr int kCallLimitMs = 5000;

// Asks the item for its menu's object path afresh each time. A read that failed or timed out
// throws the same error as an item without a menu, since itemProperty gives nothing for both.
std::string menuPath(const StatusNotifierWatcher& watcher, const StatusNotifierWatcher::Item& item)
{
    const auto path = watcher.itemProperty(item, "Menu");
    if (!path)
        throw std::runtime_error("the tray item has no menu");
    return *path;
}

} // namespace

// Nested in the class so that these plain static functions, which GDBus can call, still reach the
// private members.
struct StatusNotifierWatcher::Handlers {
    static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StatusNotifierWatcher*>(data);
        // The & in the format borrows the string from `parameters`, so it is not freed and is
        // valid only during this call.
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            // An item names its object path (Ayatana) or its bus name (the default path).
            Item item{sender, "/StatusNotifierItem"};
            // From sender ":1.42", "/org/example/Tray" gives that path on bus ":1.42", while
            // "org.example.Tray" gives that bus with the path "/StatusNotifierItem".
            if (service[0] == '/')
                item.path = service;
            else
                item.bus = service;
            self->m_items.push_back(item);
            // The path starts with a slash, so joining needs no separator:
            // ":1.42/StatusNotifierItem". The property below builds the same text, which lets a
            // listener match the signal to the list.
            const auto announced = item.bus + item.path;
            g_dbus_connection_emit_signal(self->m_connection, nullptr, "/StatusNotifierWatcher",
                "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                g_variant_new("(s)", announced.c_str()), nullptr);
        }
        // Both methods need this reply, or the caller waits until its own timeout; registering a
        // host does nothing more. Null stands for an empty result.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* property(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer data)
    {
        auto* self = static_cast<StatusNotifierWatcher*>(data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0)
            return g_variant_new_int32(0);
        // Only RegisteredStatusNotifierItems is left here, as GDBus turns away undeclared names.
        // The explicit "as" type keeps the result valid when there are no items.
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (const auto& item : self->m_items)
            g_variant_builder_add(&names, "s", (item.bus + item.path).c_str());
        return g_variant_builder_end(&names);
    }

    static void acquired(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<StatusNotifierWatcher*>(data)->m_owned = true;
    }
};

StatusNotifierWatcher::StatusNotifierWatcher()
{
    GError* error = nullptr;
    m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!m_connection) {
        const std::string message = error ? error->message : "no session bus";
        g_clear_error(&error);
        throw std::runtime_error("StatusNotifierWatcher: " + message);
    }
    m_node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&Handlers::call, &Handlers::property, nullptr, {}};
    // The object is exported before the name is requested, so an item that sees the name appear
    // can register at once. GDBus keeps `this` as a bare pointer until the destructor unregisters
    // it.
    m_registration = g_dbus_connection_register_object(
        m_connection, "/StatusNotifierWatcher", m_node->interfaces[0], &vtable, this, nullptr, nullptr);
    // Returns before the name is granted; `acquired` runs later from the main context. If another
    // watcher holds the name, this request waits in the queue and owned() stays false.
    m_name = g_bus_own_name_on_connection(m_connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        &Handlers::acquired, nullptr, this, nullptr);
}

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    // The name goes first, so that no new item finds a watcher about to vanish, and the connection
    // last, because the steps before it still use it.
    g_bus_unown_name(m_name);
    g_dbus_connection_unregister_object(m_connection, m_registration);
    g_dbus_node_info_unref(m_node);
    g_object_unref(m_connection);
}

std::optional<std::string> StatusNotifierWatcher::itemProperty(const Item& item, const char* name) const
{
    GError* error = nullptr;
    // Asking for a "(v)" reply makes GDBus report any other shape as an error, so the unpacking
    // below cannot meet an unexpected type.
    GVariant* reply = g_dbus_connection_call_sync(m_connection, item.bus.c_str(), item.path.c_str(),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Stays empty for a value of another type, such as a boolean. The text is copied before
    // `value`, which owns it, is released.
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::vector<StatusNotifierWatcher::MenuRow> StatusNotifierWatcher::menu(const Item& item) const
{
    const auto path = menuPath(*this, item);
    GError* error = nullptr;
    const gchar* none[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for all
    // properties.
    GVariant* reply = g_dbus_connection_call_sync(m_connection, item.bus.c_str(), path.c_str(),
        "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
    if (!reply) {
        const std::string message = error ? error->message : "no reply";
        g_clear_error(&error);
        throw std::runtime_error("GetLayout: " + message);
    }
    // Child 0 of the reply is the layout revision, child 1 the root node; a node is its id, its
    // properties and its children.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<MenuRow> rows;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child node comes wrapped in a variant, which has to be opened before its fields can
        // be read.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuRow row;
        GVariant* properties = nullptr;
        // The null skips the node's own children, so rows inside submenus are not returned.
        g_variant_get(child, "(i@a{sv}@av)", &row.id, &properties, nullptr);
        GVariantDict dict;
        g_variant_dict_init(&dict, properties);
        const gchar* text = nullptr;
        // The menu protocol leaves out properties at their default, so a missing type means
        // "standard", and the missing flags below keep MenuRow's true.
        row.type = g_variant_dict_lookup(&dict, "type", "&s", &text) ? text : "standard";
        if (g_variant_dict_lookup(&dict, "label", "&s", &text))
            row.label = text;
        gboolean flag = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &flag))
            row.enabled = flag;
        flag = TRUE;
        if (g_variant_dict_lookup(&dict, "visible", "b", &flag))
            row.visible = flag;
        g_variant_dict_clear(&dict);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
        rows.push_back(row);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return rows;
}

void StatusNotifierWatcher::click(const Item& item, std::int32_t row) const
{
    // This lookup still blocks and can throw; only the event itself is sent without waiting.
    const auto path = menuPath(*this, item);
    // Fire and forget, as trays do: the item may end its process while handling it.
    g_dbus_connection_call(m_connection, item.bus.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", row, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallLimitMs, nullptr, nullptr, nullptr);
}

} // namespace velmora::testing

#include "system/X11EventSource.h"

#include <exception>
#include <string>

#include <X11/Xlib.h>
#include <glib.h>

#include "support/Log.h"
#include "system/X11Connection.h"

namespace velmora {

struct X11EventSource::Source {
    GSource base;
    X11EventSource* owner;
    Display* display;
};

namespace {

X11EventSource::Source* asSource(GSource* source)
{
    return reinterpret_cast<X11EventSource::Source*>(source); // NOLINT: GSource layout
}

// Xlib may already hold events in its own queue while the socket shows nothing, so
// both prepare and check ask it (XPending reads what the socket has, without blocking).
gboolean preparePending(GSource* source, gint* timeout)
{
    *timeout = -1;
    return XPending(asSource(source)->display) > 0;
}

gboolean checkPending(GSource* source)
{
    return XPending(asSource(source)->display) > 0;
}

gboolean dispatchEvents(GSource* source, GSourceFunc, gpointer)
{
    asSource(source)->owner->dispatchPending();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kEventFuncs = {preparePending, checkPending, dispatchEvents, nullptr, nullptr, nullptr};

} // namespace

X11EventSource::X11EventSource(const X11Connection& connection, Handler onEvent, _GMainContext* context)
    : m_connection(connection), m_onEvent(std::move(onEvent))
{
    auto* source = g_source_new(&kEventFuncs, sizeof(Source));
    m_source = asSource(source);
    m_source->owner = this;
    m_source->display = connection.display();
    g_source_add_unix_fd(source, connection.fd(), G_IO_IN);
    g_source_set_name(source, "velmora-x11-events");
    g_source_attach(source, context);
}

X11EventSource::~X11EventSource()
{
    auto* source = reinterpret_cast<GSource*>(m_source); // NOLINT: GSource layout
    g_source_destroy(source);
    g_source_unref(source);
}

void X11EventSource::dispatchPending()
{
    auto* display = m_connection.display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // Nothing unwinds through GLib: a failing handler costs this one event.
        try {
            m_onEvent(event);
        } catch (const std::exception& error) {
            logError(LogCategory::shortcut, std::string{"X event handler failed: "} + error.what());
        }
    }
}

} // namespace velmora

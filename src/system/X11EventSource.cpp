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
    gpointer tag; // the socket's poll record
    int socketReads;
};

namespace {

X11EventSource::Source* asSource(GSource* source)
{
    return reinterpret_cast<X11EventSource::Source*>(source); // NOLINT: GSource layout
}

// Before the poll: what Xlib already holds in its own queue (an earlier call may have read
// events off the socket); no system call, since the loop prepares every source on every
// turn and most turns are not ours.
gboolean preparePending(GSource* source, gint* timeout)
{
    *timeout = -1;
    return XEventsQueued(asSource(source)->display, QueuedAlready) > 0;
}

// After the poll: the socket is read only when it has something to read.
gboolean checkPending(GSource* source)
{
    auto* self = asSource(source);
    if ((g_source_query_unix_fd(source, self->tag) & G_IO_IN) == 0)
        return XEventsQueued(self->display, QueuedAlready) > 0;
    ++self->socketReads;
    return XPending(self->display) > 0;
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
    m_source->socketReads = 0;
    m_source->tag = g_source_add_unix_fd(source, connection.fd(), G_IO_IN);
    g_source_set_name(source, "velmora-x11-events");
    g_source_attach(source, context);
}

X11EventSource::~X11EventSource()
{
    auto* source = reinterpret_cast<GSource*>(m_source); // NOLINT: GSource layout
    g_source_destroy(source);
    g_source_unref(source);
}

int X11EventSource::socketReadsForTesting() const
{
    return m_source->socketReads;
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

#include "system/X11PointerMotion.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "system/X11Connection.h"
#include "system/X11EventSource.h"

namespace velmora {

X11PointerMotion::X11PointerMotion(const char* displayName, _GMainContext* context)
    : m_connection(std::make_unique<X11Connection>(displayName))
{
    auto* display = m_connection->display();
    int opcode = 0, event = 0, error = 0;
    // From 2.1 on, the server sends raw events whatever grab is active; a client that
    // speaks 2.0 gets none while another client holds the pointer (a drag that started in
    // another window, a menu), so the panel would never see the pointer leave.
    int major = 2, minor = 2;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
        && XIQueryVersion(display, &major, &minor) == Success)
        m_opcode = opcode;
    m_source = std::make_unique<X11EventSource>(
        *m_connection, [this](const XEvent& received) { onEvent(received); }, context);
}

X11PointerMotion::~X11PointerMotion()
{
    stop();
    m_source.reset();
}

bool X11PointerMotion::select(bool motion)
{
    auto* display = m_connection->display();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (motion)
        XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    return m_connection->trapErrors([&] { XISelectEvents(display, m_connection->root(), &mask, 1); }) == 0;
}

bool X11PointerMotion::start(std::function<void()> moved)
{
    m_moved = std::move(moved);
    if (m_opcode < 0)
        return false;
    if (m_watching)
        return true;
    m_watching = select(true);
    if (m_watching)
        ++m_selections;
    return m_watching;
}

void X11PointerMotion::stop()
{
    m_moved = nullptr;
    if (!m_watching)
        return;
    m_watching = false;
    (void)select(false);
}

void X11PointerMotion::onEvent(const XEvent& received)
{
    if (received.type != GenericEvent || received.xcookie.extension != m_opcode)
        return;
    auto* display = m_connection->display();
    XGenericEventCookie cookie = received.xcookie;
    if (!XGetEventData(display, &cookie))
        return;
    const int type = cookie.evtype;
    XFreeEventData(display, &cookie);
    if (type != XI_RawMotion)
        return;
    ++m_rawEvents;
    // Events read after a stop still sit in Xlib's queue: they are not ours to report.
    if (!m_watching || !m_moved)
        return;
    const auto moved = m_moved; // the handler may stop the watch, dropping m_moved
    moved();
}

} // namespace velmora

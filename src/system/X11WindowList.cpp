#include "system/X11WindowList.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

#include "system/X11Connection.h"
#include "system/X11Monitors.h"
#include "system/X11Ptr.h"

namespace velmora {

namespace {

// The client window inside a frame: the first window, breadth first, with WM_STATE.
std::optional<Window> clientOf(const X11Connection& connection, Window frame, XAtom wmState, int depth = 0)
{
    if (connection.longProperty(frame, wmState))
        return frame;
    if (depth >= 3)
        return std::nullopt;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(connection.display(), frame, &root, &parent, &children, &count))
        return std::nullopt;
    const XFreePtr<Window> owned{children};
    for (unsigned i = 0; i < count; ++i) {
        if (const auto client = clientOf(connection, children[i], wmState, depth + 1))
            return client;
    }
    return std::nullopt;
}

std::optional<std::int64_t> processOf(const X11Connection& connection, Window client)
{
    auto* display = connection.display();
    int eventBase = 0;
    int errorBase = 0;
    if (XResQueryExtension(display, &eventBase, &errorBase)) {
        XResClientIdSpec spec{client, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
            std::optional<std::int64_t> pid;
            for (long i = 0; i < count && !pid; ++i) {
                const auto found = XResGetClientPid(&values[i]);
                if (found > 0)
                    pid = found;
            }
            XResClientIdsDestroy(count, values);
            if (pid)
                return pid;
        }
    }
    const auto property = connection.longProperty(client, connection.atom("_NET_WM_PID"), XA_CARDINAL);
    if (property && !property->empty())
        return static_cast<std::int64_t>(property->front());
    return std::nullopt;
}

struct Classified {
    bool desktop = false;
    std::int64_t layer = 0;
};

Classified classify(const X11Connection& connection, Window client, bool overrideRedirect)
{
    if (overrideRedirect)
        return {false, X11WindowList::popupLayer};
    Classified result;
    const auto types = connection.longProperty(client, connection.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    if (types && !types->empty()) {
        const auto type = connection.atomName(types->front());
        if (type == "_NET_WM_WINDOW_TYPE_DESKTOP")
            result.desktop = true;
        else if (type == "_NET_WM_WINDOW_TYPE_DOCK")
            result.layer = X11WindowList::dockLayer;
        else if (type != "_NET_WM_WINDOW_TYPE_NORMAL" && type != "_NET_WM_WINDOW_TYPE_DIALOG")
            result.layer = type == "_NET_WM_WINDOW_TYPE_UTILITY" || type == "_NET_WM_WINDOW_TYPE_TOOLBAR"
                ? X11WindowList::floatingLayer
                : X11WindowList::popupLayer; // notifications, menus, tooltips, splash screens
    }
    const auto states = connection.longProperty(client, connection.atom("_NET_WM_STATE"), XA_ATOM);
    if (result.layer == 0 && states) {
        const auto above = connection.atom("_NET_WM_STATE_ABOVE");
        if (std::find(states->begin(), states->end(), above) != states->end())
            result.layer = X11WindowList::floatingLayer;
    }
    return result;
}

std::optional<double> opacityOf(const X11Connection& connection, Window frame, Window client)
{
    const auto atom = connection.atom("_NET_WM_WINDOW_OPACITY");
    for (const auto window : {frame, client}) {
        const auto value = connection.longProperty(window, atom, XA_CARDINAL);
        if (value && !value->empty())
            return static_cast<double>(value->front() & 0xffffffffUL) / 0xffffffffUL;
    }
    return std::nullopt;
}

} // namespace

struct XcbConnection {
    explicit XcbConnection(xcb_connection_t* connection) : connection(connection) { }
    ~XcbConnection() { xcb_disconnect(connection); }
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;
    xcb_connection_t* connection;
};

X11WindowList::X11WindowList(const char* displayName) : m_connection(std::make_unique<X11Connection>(displayName))
{
    auto* xcb = xcb_connect(displayName, nullptr);
    if (xcb_connection_has_error(xcb) == 0)
        m_xcb = std::make_unique<XcbConnection>(xcb);
    else
        xcb_disconnect(xcb);
}

X11WindowList::~X11WindowList() = default;

std::optional<PointF> X11WindowList::pointerLocation()
{
    const std::lock_guard lock{m_mutex};
    auto* display = m_connection->display();
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, m_connection->root(), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return std::nullopt; // on another screen
    const auto layout = X11Monitors::read(*m_connection);
    return PointF{rootX - layout.originX, rootY - layout.originY};
}

std::vector<DisplayMonitor> X11WindowList::monitors()
{
    const std::lock_guard lock{m_mutex};
    return X11Monitors::read(*m_connection).monitors;
}

std::vector<ListedWindow> X11WindowList::windows()
{
    return list(std::nullopt);
}

std::vector<ListedWindow> X11WindowList::windowsAt(PointF point)
{
    return list(point);
}

std::vector<ListedWindow> X11WindowList::list(std::optional<PointF> at)
{
    const std::lock_guard lock{m_mutex};
    auto& connection = *m_connection;
    auto* display = connection.display();
    const auto layout = X11Monitors::read(connection);
    const auto wmState = connection.atom("WM_STATE");
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, connection.root(), &root, &parent, &children, &count))
        return {};
    const XFreePtr<Window> owned{children};
    // Where each window is first (XQueryTree lists bottom-most first): most windows are
    // nowhere near the point, and each one read in full costs a dozen round trips and more.
    // A window that vanished meanwhile fails only its own request and is left out.
    std::vector<Window> candidates;
    const auto placed = [&](Window window, int x, int y, unsigned width, unsigned height, unsigned border) {
        const RectF bounds{{x - layout.originX, y - layout.originY}, {width + 2.0 * border, height + 2.0 * border}};
        if (!at || bounds.contains(*at))
            candidates.push_back(window);
    };
    if (m_xcb) {
        // All the requests first, then their replies: one round trip for every window.
        auto* xcb = m_xcb->connection;
        std::vector<xcb_get_geometry_cookie_t> cookies;
        cookies.reserve(count);
        for (unsigned i = count; i-- > 0;)
            cookies.push_back(xcb_get_geometry(xcb, static_cast<xcb_drawable_t>(children[i])));
        std::size_t next = 0;
        for (unsigned i = count; i-- > 0;) {
            xcb_generic_error_t* error = nullptr;
            const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply{
                xcb_get_geometry_reply(xcb, cookies[next++], &error), &std::free};
            std::free(error);
            if (reply)
                placed(children[i], reply->x, reply->y, reply->width, reply->height, reply->border_width);
        }
    } else {
        (void)connection.trapErrors([&] {
            for (unsigned i = count; i-- > 0;) {
                Window geometryRoot = 0;
                int x = 0;
                int y = 0;
                unsigned width = 0;
                unsigned height = 0;
                unsigned border = 0;
                unsigned depth = 0;
                if (XGetGeometry(display, children[i], &geometryRoot, &x, &y, &width, &height, &border, &depth))
                    placed(children[i], x, y, width, height, border);
            }
        });
    }
    std::vector<ListedWindow> listed;
    for (const Window frame : candidates) {
        std::optional<ListedWindow> entry;
        // A window may vanish between two requests: its errors only drop it.
        const int error = connection.trapErrors([&] {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, frame, &attributes) || attributes.map_state != IsViewable
                || attributes.c_class == InputOnly)
                return;
            const double border = attributes.border_width;
            const RectF bounds{{attributes.x - layout.originX, attributes.y - layout.originY},
                {attributes.width + 2 * border, attributes.height + 2 * border}};
            if (at && !bounds.contains(*at))
                return;
            const bool overrideRedirect = attributes.override_redirect;
            auto client = clientOf(connection, frame, wmState);
            if (!client && !overrideRedirect)
                return; // the window manager's own furniture
            const Window window = client.value_or(frame);
            const auto kind = classify(connection, window, overrideRedirect && !client);
            if (kind.desktop)
                return;
            ListedWindow found;
            found.ownerPID = processOf(connection, window);
            found.alpha = opacityOf(connection, frame, window);
            found.bounds = bounds;
            found.layer = kind.layer;
            found.number = static_cast<std::int64_t>(window);
            found.name = connection.textProperty(window, connection.atom("_NET_WM_NAME"))
                             .value_or(connection.textProperty(window, XA_WM_NAME).value_or(""));
            entry = std::move(found);
        });
        if (error == 0 && entry)
            listed.push_back(std::move(*entry));
    }
    return listed;
}

} // namespace velmora

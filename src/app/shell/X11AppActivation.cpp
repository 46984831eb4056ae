/*
 * Tracks which window the desktop has active and brings our own main window forward. A GDK filter
 * on the root window sees the active-window property change, the new value is read and classified
 * as no window, foreign or ours, and the result goes to the tracker. The tracker is given an
 * idle-source scheduler and the callback that runs the registered handlers. The front process is
 * read from the X server on each request, not from the tracker.
 */
#include "app/shell/X11AppActivation.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "system/X11Connection.h"

namespace velmora {

namespace {

unsigned long activeWindow()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return 0;
    Display* x = gdk_x11_display_get_xdisplay(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(x, DefaultRootWindow(x),
        gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type, &format,
        &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    unsigned long window = 0;
    // Xlib hands back 32-bit items as an array of unsigned long, whatever the width of long. A
    // missing property also returns Success, but with format 0 and no items, so the result stays
    // 0.
    if (status == Success && data && format == 32 && count == 1)
        window = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return window;
}

// A window GDK has no record of counts as foreign. For the rest the type hint decides: only normal
// and dialog windows count as the application being active.
FocusOwner ownerOf(unsigned long xid)
{
    if (xid == 0)
        return FocusOwner::none;
    GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid);
    if (!window)
        return FocusOwner::foreign;
    switch (gdk_window_get_type_hint(window)) {
    case GDK_WINDOW_TYPE_HINT_NORMAL:
    case GDK_WINDOW_TYPE_HINT_DIALOG:
        return FocusOwner::ours;
    default:
        return FocusOwner::oursNonActivating;
    }
}

} // namespace

struct X11AppActivation::Filter {
    static GdkFilterReturn onEvent(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        const auto* event = static_cast<XEvent*>(native);
        if (event->type == PropertyNotify
            && event->xproperty.atom
                == gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), "_NET_ACTIVE_WINDOW"))
            static_cast<X11AppActivation*>(data)->activeWindowChanged();
        // The filter only observes; GDK goes on handling the event.
        return GDK_FILTER_CONTINUE;
    }
};

X11AppActivation::X11AppActivation(std::function<GtkWindow*()> mainWindow)
    : m_mainWindow(std::move(mainWindow)), m_tracker{[](std::function<void()> work) {
                                                         // GLib carries a single pointer, so the work moves
                                                         // to the heap. The destroy notify frees it when the
                                                         // source goes away, even if it never ran.
                                                         auto* held = new std::function<void()>{std::move(work)};
                                                         g_idle_add_full(
                                                             G_PRIORITY_DEFAULT_IDLE,
                                                             [](gpointer data) {
                                                                 (*static_cast<std::function<void()>*>(data))();
                                                                 return G_SOURCE_REMOVE;
                                                             },
                                                             held,
                                                             [](gpointer data) {
                                                                 delete static_cast<std::function<void()>*>(data);
                                                             });
                                                     },
                                               [this] {
                                                   // Copy: a handler may add another.
                                                   const auto handlers = m_handlers;
                                                   for (const auto& handler : handlers)
                                                       handler();
                                               }}
{
    GdkWindow* root = gdk_get_default_root_window();
    // Adds to the existing mask, since setting the property bit alone would drop the events
    // already selected.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, &Filter::onEvent, this);
    // A window that was active before the filter was added causes no event, so the first state is
    // read here.
    activeWindowChanged();
}

X11AppActivation::~X11AppActivation()
{
    // GDK finds the filter by function and data together, so both must match those given when
    // adding it.
    gdk_window_remove_filter(gdk_get_default_root_window(), &Filter::onEvent, this);
}

void X11AppActivation::activeWindowChanged()
{
    m_tracker.focusChanged(ownerOf(activeWindow()));
}

std::optional<pid_t> X11AppActivation::frontmostPid() const
{
    const auto window = activeWindow();
    if (window == 0)
        return std::nullopt;
    // Needs no check: a nonzero window means activeWindow already found an X11 default display.
    GdkDisplay* display = gdk_display_get_default();
    Display* x = gdk_x11_display_get_xdisplay(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The window may close between the two requests. Without the trap the resulting BadWindow
    // error would end the program; with it, the pid is just left empty.
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(x, window, gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_PID"), 0,
        1, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<pid_t> pid;
    if (status == Success && data && format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL);
    if (data)
        XFree(data);
    return pid;
}

void X11AppActivation::present(GtkWindow* window)
{
    // Showing comes first because it realizes the window, and before that there is no GdkWindow to
    // ask for the server time.
    gtk_widget_show(GTK_WIDGET(window));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    const guint32 time = native && GDK_IS_X11_WINDOW(native) ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window, time);
}

// Does nothing while the main window is hidden or absent, unlike presentMainWindow, which also
// shows a hidden one.
void X11AppActivation::bringToFront()
{
    // On X11 an application comes forward through one of its windows.
    if (GtkWindow* window = m_mainWindow ? m_mainWindow() : nullptr;
        window && gtk_widget_get_visible(GTK_WIDGET(window)))
        present(window);
}

// False means there was no main window to present.
bool X11AppActivation::presentMainWindow()
{
    GtkWindow* window = m_mainWindow ? m_mainWindow() : nullptr;
    if (!window)
        return false;
    present(window);
    return true;
}

} // namespace velmora

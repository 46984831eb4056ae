/*
 * Raises a GTK window using a timestamp fetched from the X server, or a plain present on other
 * backends.
 */
#include "system/WindowPresentation.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velmora {

void presentWithServerTime(GtkWindow* window)
{
    if (!window)
        return;
    auto* widget = GTK_WIDGET(window);
    // Until realized, a window has no GdkWindow, and the server-time query below needs one.
    gtk_widget_realize(widget);
    auto* gdkWindow = gtk_widget_get_window(widget);
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
        gtk_window_present_with_time(window, gdk_x11_get_server_time(gdkWindow));
        return;
    }
    gtk_window_present(window);
}

} // namespace velmora

/*
 * Creates and shapes the popup window behind the floating cards. `make` decides once whether the
 * window can be transparent and records it in `composited`, which `cutToShape` later consults. The
 * struct has no destructor, so its owner must call `destroy`.
 */
#include "app/overlays/GtkFloatingWindow.h"

#include <cmath>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velmora {

GtkFloatingWindow GtkFloatingWindow::make()
{
    GtkFloatingWindow floating;
    floating.window = gtk_window_new(GTK_WINDOW_POPUP);
    g_object_ref_sink(floating.window);
    auto* window = GTK_WINDOW(floating.window);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    auto* screen = gtk_widget_get_screen(floating.window);
    if (auto* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen)) {
        // A visual can be set only before the window is realized.
        gtk_widget_set_visual(floating.window, visual);
        floating.composited = true;
    }
    // GTK then paints no theme background; the owner's "draw" handler does the painting.
    gtk_widget_set_app_paintable(floating.window, TRUE);
    return floating;
}

void GtkFloatingWindow::destroy()
{
    if (!window)
        return;
    gtk_widget_destroy(window);
    g_object_unref(window);
    // Makes a second call on this struct do nothing.
    window = nullptr;
}

void GtkFloatingWindow::ignorePointer(bool ignores) const
{
    if (!gtk_widget_get_realized(window))
        return;
    if (ignores) {
        // An empty region accepts input nowhere, while a null one removes the shape and the whole
        // window takes input again.
        auto* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(window, empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(window, nullptr);
    }
}

void GtkFloatingWindow::cutToShape(int width, int height, const std::function<void(cairo_t*)>& path) const
{
    if (composited || width <= 0 || height <= 0)
        return;
    // One bit per pixel, as a window shape has no partial coverage. The mask starts clear, and the
    // fill sets the bits inside the path.
    auto* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    auto* cr = cairo_create(mask);
    path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    auto* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
}

void moveWindowTo(GtkWidget* window, const Rect& frame)
{
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
}

unsigned long xidOf(GtkWidget* window)
{
    auto* gdkWindow = gtk_widget_get_window(window);
    // Also 0 when GDK runs on a backend other than X11.
    return gdkWindow && GDK_IS_X11_WINDOW(gdkWindow) ? gdk_x11_window_get_xid(gdkWindow) : 0;
}

} // namespace velmora

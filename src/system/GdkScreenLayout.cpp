/*
 * Reads the monitors and the pointer position from GDK afresh on each call, keeping no state
 * between calls. The primary monitor comes first in the list, so callers can take the front entry
 * as the main screen. Without a display the list is empty and the pointer is absent.
 */
#include "system/GdkScreenLayout.h"

#include <gtk/gtk.h>

namespace velmora {

namespace {

GdkMonitor* primaryMonitor(GdkDisplay* display)
{
    // A display may have no monitor marked primary; the first one then stands in, and null is left
    // only when there are no monitors.
    if (auto* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Rect rectOf(const GdkRectangle& rectangle)
{
    return Rect{static_cast<double>(rectangle.x), static_cast<double>(rectangle.y),
        static_cast<double>(rectangle.width), static_cast<double>(rectangle.height)};
}

} // namespace

std::vector<ScreenArea> GdkScreenLayout::screens() const
{
    std::vector<ScreenArea> areas;
    auto* display = gdk_display_get_default();
    if (!display)
        return areas;
    auto* primary = primaryMonitor(display);
    const auto add = [&](GdkMonitor* monitor) {
        GdkRectangle geometry;
        GdkRectangle workarea;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &workarea);
        areas.push_back(ScreenArea{rectOf(geometry), rectOf(workarea)});
    };
    if (primary)
        add(primary);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        // Already added above, so it must not appear twice: with monitors 0, 1, 2 and primary 1,
        // the order is 1, 0, 2.
        if (monitor != primary)
            add(monitor);
    }
    return areas;
}

std::optional<Point> GdkScreenLayout::pointer() const
{
    // Each lookup runs only if the one before gave a result, so a missing display, seat or pointer
    // device all end in nullopt.
    auto* display = gdk_display_get_default();
    auto* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    auto* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!device)
        return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    return Point{static_cast<double>(x), static_cast<double>(y)};
}

} // namespace velmora

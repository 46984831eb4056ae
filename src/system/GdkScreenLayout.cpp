#include "system/GdkScreenLayout.h"

#include <gtk/gtk.h>

namespace velmora {

namespace {

GdkMonitor* primaryMonitor(GdkDisplay* display)
{
    if (auto* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

} // namespace

double GdkScreenLayout::primaryBottom()
{
    auto* display = gdk_display_get_default();
    auto* primary = display ? primaryMonitor(display) : nullptr;
    if (!primary)
        return 0;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(primary, &geometry);
    return geometry.y + geometry.height;
}

Rect GdkScreenLayout::toYUp(double x, double y, double width, double height)
{
    return Rect{x, primaryBottom() - (y + height), width, height};
}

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
        areas.push_back(ScreenArea{toYUp(geometry.x, geometry.y, geometry.width, geometry.height),
            toYUp(workarea.x, workarea.y, workarea.width, workarea.height)});
    };
    if (primary)
        add(primary);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        if (monitor != primary)
            add(monitor);
    }
    return areas;
}

std::optional<Point> GdkScreenLayout::pointer() const
{
    auto* display = gdk_display_get_default();
    auto* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    auto* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!device)
        return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    // The pixel row y covers [y, y + 1) downwards: its y-up row is one below the mirror.
    return Point{static_cast<double>(x), primaryBottom() - 1 - y};
}

} // namespace velmora

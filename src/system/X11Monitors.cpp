/*
 * Reads the monitor layout of an X screen and shifts it so that the first monitor in the list
 * starts at 0,0. One scale, taken from the resource text, is given to every entry. The amount
 * taken off the frames is kept as the origin, which has to be added back to reach root
 * coordinates.
 */
#include "system/X11Monitors.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "system/X11Connection.h"
#include "system/X11Ptr.h"

namespace velmora {

double X11Monitors::scaleFromResources(const char* resources)
{
    if (!resources)
        return 1;
    const std::string_view text{resources};
    std::size_t line = 0;
    while (line < text.size()) {
        auto end = text.find('\n', line);
        if (end == std::string_view::npos)
            end = text.size();
        const auto entry = text.substr(line, end - line);
        if (entry.starts_with("Xft.dpi:")) {
            // The copy gives strtod a terminated string. It skips the tab, so "Xft.dpi:\t144"
            // yields 144 and a scale of 1.5. A zero, negative or unreadable value is passed over
            // and the search goes on.
            const std::string value{entry.substr(8)};
            const double dpi = std::strtod(value.c_str(), nullptr);
            if (dpi > 0)
                return dpi / 96.0;
        }
        line = end + 1;
    }
    return 1;
}

X11Monitors X11Monitors::read(const X11Connection& connection)
{
    auto* display = connection.display();
    X11Monitors result;
    const double scale = scaleFromResources(XResourceManagerString(display));
    int count = 0;
    int eventBase = 0;
    int errorBase = 0;
    XRRMonitorInfo* raw = nullptr;
    if (XRRQueryExtension(display, &eventBase, &errorBase))
        raw = XRRGetMonitors(display, connection.root(), True, &count);
    const std::unique_ptr<XRRMonitorInfo, FreeWith<XRRFreeMonitors>> monitors{raw};
    std::vector<DisplayMonitor> found;
    bool primaryFirst = false;
    for (int i = 0; i < count; ++i) {
        const auto& monitor = monitors.get()[i];
        DisplayMonitor entry{static_cast<std::uint32_t>(monitor.name),
            RectF{{double(monitor.x), double(monitor.y)}, {double(monitor.width), double(monitor.height)}}, scale};
        if (monitor.primary && !primaryFirst) {
            found.insert(found.begin(), entry);
            primaryFirst = true;
        } else {
            found.push_back(entry);
        }
    }
    if (found.empty()) {
        XWindowAttributes root{};
        XGetWindowAttributes(display, connection.root(), &root);
        found.push_back(DisplayMonitor{1, RectF{{0, 0}, {double(root.width), double(root.height)}}, scale});
    }
    // The origin must be taken before the loop changes the frames. With the primary at x 1920 and
    // another monitor at 0, the primary moves to 0 and the other to -1920.
    result.originX = found.front().frame.minX();
    result.originY = found.front().frame.minY();
    for (auto& monitor : found) {
        monitor.frame.origin.x -= result.originX;
        monitor.frame.origin.y -= result.originY;
    }
    result.monitors = std::move(found);
    return result;
}

} // namespace velmora

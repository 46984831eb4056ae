#pragma once

#include <vector>

#include "reading/WindowList.h"

namespace velmora {

class X11Connection;

// The monitors of an X screen by RandR, the primary first, in global display
// coordinates: the root window's with the primary monitor's top-left as origin. A
// monitor's identifier is its RandR name atom (stable while it is connected); its scale
// is the desktop's Xft.dpi / 96 (1 without one). Without RandR monitors the whole root
// window is one monitor.
struct X11Monitors {
    std::vector<DisplayMonitor> monitors;
    double originX = 0; // the primary's top-left in root coordinates
    double originY = 0;

    // Root coordinates, which X clients and the accessibility service speak, from global
    // ones and back.
    [[nodiscard]] static PointF toRoot(PointF global, PointF origin) noexcept
    {
        return PointF{global.x + origin.x, global.y + origin.y};
    }
    [[nodiscard]] static RectF toRoot(RectF global, PointF origin) noexcept
    {
        return RectF{toRoot(global.origin, origin), global.size};
    }
    [[nodiscard]] static RectF toGlobal(RectF root, PointF origin) noexcept
    {
        return RectF{{root.origin.x - origin.x, root.origin.y - origin.y}, root.size};
    }
    [[nodiscard]] PointF origin() const noexcept { return PointF{originX, originY}; }

    [[nodiscard]] static X11Monitors read(const X11Connection& connection);
    // The desktop's scale from the Xft.dpi resource text ("Xft.dpi:\t144"); 1 without one.
    [[nodiscard]] static double scaleFromResources(const char* resources);
};

} // namespace velmora

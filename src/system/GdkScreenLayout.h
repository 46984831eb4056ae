#pragma once

#include "system/ScreenLayout.h"

namespace velmora {

// ScreenLayout on GDK's monitors of the default display (RandR on X11) and the default
// seat's pointer. Work areas come from the window manager's reserved struts. GDK's
// y-down logical pixels become y-up points with the origin at the primary monitor's
// bottom-left corner. UI thread, after gtk_init.
class GdkScreenLayout final : public ScreenLayout {
public:
    [[nodiscard]] std::vector<ScreenArea> screens() const override;
    [[nodiscard]] std::optional<Point> pointer() const override;

    // The bottom edge of the primary monitor in GDK's y-down coordinates: y-up and y-down
    // mirror around it.
    [[nodiscard]] static double primaryBottom();
    [[nodiscard]] static Rect toYUp(double x, double y, double width, double height);
};

} // namespace velmora

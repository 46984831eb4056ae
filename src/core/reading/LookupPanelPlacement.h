#pragma once

#include "reading/Geometry.h"

namespace velmora {

// Where the floating lookup panel goes and how it follows its content. Pure rules in the
// desktop's pixels, y growing downwards; a frame's origin is its top-left corner. The
// pointer is the pixel it is on. The visible frame is the usable area of the screen under
// the pointer, as the panel's owner supplies it.
struct LookupPanelPlacement {
    static constexpr double width = 440;
    static constexpr double minimumHeight = 120;
    static constexpr double maximumHeight = 640;
    static constexpr double approachMargin = 160; // outside the panel, before the pointer entered
    static constexpr double exitTolerance = 4; // outside the panel, once the pointer entered

    // Between 120 and 640, but never taller than a visible frame lower than that.
    [[nodiscard]] static double clampedHeight(double wanted, const RectF& visibleFrame) noexcept;
    // 18 pixels right of the pointer, top edge 20 pixels clear below the pointer's pixel,
    // pushed inside the visible frame; on a frame too small the right and top edges stay
    // inside.
    [[nodiscard]] static PointF origin(PointF pointer, const RectF& visibleFrame, double wantedHeight) noexcept;
    // The panel keeps its top edge and x while its height follows the content.
    [[nodiscard]] static RectF resized(const RectF& current, double wantedHeight, const RectF& visibleFrame) noexcept;
    [[nodiscard]] static bool shouldDismiss(bool pointerEntered, PointF pointer, const RectF& panelFrame) noexcept;
};

} // namespace velmora

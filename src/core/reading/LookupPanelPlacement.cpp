/*
 * Settles the panel's height before its position, since how far down the top edge may lie depends
 * on that height.
 */
#include "reading/LookupPanelPlacement.h"

#include <algorithm>

namespace velmora {

double LookupPanelPlacement::clampedHeight(double wanted, const RectF& visibleFrame) noexcept
{
    const double limit = visibleFrame.height() >= maximumHeight ? maximumHeight : visibleFrame.height();
    const double asked = wanted <= minimumHeight ? minimumHeight : wanted;
    // The limit wins over the minimum: a frame 100 high gives 100, not 120.
    return std::min(limit, asked);
}

PointF LookupPanelPlacement::origin(PointF pointer, const RectF& visibleFrame, double wantedHeight) noexcept
{
    const double height = clampedHeight(wantedHeight, visibleFrame);
    PointF result{pointer.x + 18, pointer.y + 1 + 20};
    // The left and bottom edges first, the right and top ones last: on a frame too small
    // the latter win.
    result.x = std::max(result.x, visibleFrame.minX());
    result.y = std::min(result.y, visibleFrame.maxY() - height);
    result.x = std::min(result.x, visibleFrame.maxX() - width);
    result.y = std::max(result.y, visibleFrame.minY());
    return result;
}

RectF LookupPanelPlacement::resized(const RectF& current, double wantedHeight, const RectF& visibleFrame) noexcept
{
    const double height = clampedHeight(wantedHeight, visibleFrame);
    double y = current.minY();
    // The panel moves up only when its bottom would pass the frame's: top 700 growing to 400 in a
    // frame ending at 1000 gives 600.
    y = std::min(y, visibleFrame.maxY() - height);
    y = std::max(y, visibleFrame.minY());
    return RectF{{current.minX(), y}, {current.width(), height}};
}

bool LookupPanelPlacement::shouldDismiss(bool pointerEntered, PointF pointer, const RectF& panelFrame) noexcept
{
    // The wide margin lets the pointer cross the gap to the panel; once it has been inside, going
    // beyond 4 pixels dismisses.
    const double margin = pointerEntered ? exitTolerance : approachMargin;
    return !panelFrame.grownBy(margin, margin).contains(pointer);
}

} // namespace velmora

/*
 * Takes a share of each side, caps the sides separately and centres the result.
 */
#include "app/shell/FirstWindowSize.h"

#include <algorithm>

namespace velmora {

Rect firstWindowFrame(const Rect& workArea) noexcept
{
    // A 1920 × 1040 area at the origin gives 1280 × 880 at (320, 80).
    const double width = std::min(0.92 * workArea.width, 1280.0);
    const double height = std::min(0.94 * workArea.height, 880.0);
    const double centreX = workArea.x + workArea.width / 2;
    const double centreY = workArea.y + workArea.height / 2;
    return Rect{centreX - width / 2, centreY - height / 2, width, height};
}

} // namespace velmora

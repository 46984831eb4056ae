/*
 * Scans the frames once and keeps the index whose worst edge difference from the window is
 * smallest, among those that hold the point.
 */
#include "reading/FrameMatch.h"

#include <algorithm>
#include <cmath>

namespace velmora {

std::optional<std::size_t> matchingFrame(
    std::span<const std::optional<RectF>> frames, PointF point, const RectF& window)
{
    std::optional<std::size_t> best;
    double bestDistance = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        if (!frame || !frame->contains(point))
            continue;
        const double distance
            = std::max({std::abs(frame->minX() - window.minX()), std::abs(frame->minY() - window.minY()),
                std::abs(frame->maxX() - window.maxX()), std::abs(frame->maxY() - window.maxY())});
        // A distance of exactly 64 still passes, and on a tie the earlier index stays.
        if (distance > kFrameSlack || (best && distance >= bestDistance))
            continue;
        best = i;
        bestDistance = distance;
    }
    return best;
}

} // namespace velmora

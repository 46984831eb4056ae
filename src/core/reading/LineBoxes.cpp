#include "reading/LineBoxes.h"

#include <algorithm>

namespace velmora {

namespace {

int height(const PixelBox& box)
{
    return box.bottom - box.top;
}

// The piece lies within the line's row, and the line is a line of text: wider than high,
// unlike a window's border, which layout analysis also reports.
bool sameRowNextTo(const PixelBox& a, const PixelBox& b)
{
    const auto& line = height(a) >= height(b) ? a : b;
    const auto& piece = &line == &a ? b : a;
    const int lineHeight = height(line);
    if (lineHeight <= 0 || line.right - line.left < lineHeight)
        return false;
    const double reach = kLineRowReach * lineHeight;
    if (piece.top < line.top - reach || piece.bottom > line.bottom + reach)
        return false;
    const int gap = std::max(a.left, b.left) - std::min(a.right, b.right);
    return gap <= kLineJoinGap * lineHeight;
}

} // namespace

std::vector<PixelBox> joinedLineBoxes(std::vector<PixelBox> boxes)
{
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size();) {
            if (!sameRowNextTo(boxes[i], boxes[j])) {
                ++j;
                continue;
            }
            auto& kept = boxes[i];
            const auto& joined = boxes[j];
            kept = PixelBox{std::min(kept.left, joined.left), std::min(kept.top, joined.top),
                std::max(kept.right, joined.right), std::max(kept.bottom, joined.bottom)};
            boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
            j = i + 1; // the grown box may now reach another
        }
    }
    return boxes;
}

} // namespace velmora

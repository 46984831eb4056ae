#pragma once

#include <vector>

#include "reading/Geometry.h"
#include "reading/Image.h"

namespace velmora {

// Which pixel rows of a capture have ink at its left and right edges: a word touching an
// inked edge was probably cut off by the capture.
struct BorderInk {
    std::vector<bool> left; // one flag per row, top row first
    std::vector<bool> right;
    int width = 0;
    int height = 0;

    // An image too narrow to tell (at most 11 pixels) or without rows counts as ink
    // everywhere.
    [[nodiscard]] static BorderInk of(const Image& image);

    // The pixel rows a normalised box overlaps, first and last, clamped to the image; the
    // last is before the first when it overlaps none.
    [[nodiscard]] std::pair<int, int> rowSpan(const RectF& box) const noexcept;
    // How many rows of a box's span have ink at that edge.
    [[nodiscard]] int inkedRows(const std::vector<bool>& edge, const RectF& box) const noexcept;

    // Whether a word box lies within 12 pixels of an edge that has ink in at least two
    // rows of the box's height.
    [[nodiscard]] bool cut(const RectF& box) const noexcept;
};

} // namespace velmora

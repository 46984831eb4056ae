#pragma once

#include <vector>

namespace velmora {

// A text line's box in pixels, y down: left and top inside, right and bottom outside.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const PixelBox&) const = default;
};

// Layout analysis on a reduced picture can cut the end of a line off as a line of its own
// ("agai" and "n."), and a line recognised alone then splits its word. Joins, in reading
// order, each line with a piece in its row (within `kLineRowReach` of the line's height
// above and below) that starts at most `kLineJoinGap` of its height after the line ends
// or before it starts. Columns apart by a gutter stay apart, and so do boxes that are no
// text line (a window's border: higher than wide).
inline constexpr double kLineRowReach = 0.25;
inline constexpr double kLineJoinGap = 0.6;
[[nodiscard]] std::vector<PixelBox> joinedLineBoxes(std::vector<PixelBox> boxes);

} // namespace velmora

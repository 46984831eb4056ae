#include "reading/BorderInk.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
constexpr int kEdgeColumns = 6;

double luminance(const std::uint8_t* pixel) noexcept
{
    return (0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2]) / 255.0;
}

void markInk(const Image& image, int firstColumn, std::vector<bool>& rows)
{
    std::vector<double> values(static_cast<std::size_t>(image.height));
    for (int column = firstColumn; column < firstColumn + kEdgeColumns; ++column) {
        for (int y = 0; y < image.height; ++y)
            values[static_cast<std::size_t>(y)] = luminance(image.pixel(column, y));
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double background = sorted[static_cast<std::size_t>(image.height / 2)];
        for (int y = 0; y < image.height; ++y) {
            if (std::abs(values[static_cast<std::size_t>(y)] - background) > 0.3)
                rows[static_cast<std::size_t>(y)] = true;
        }
    }
}
} // namespace

BorderInk BorderInk::of(const Image& image)
{
    BorderInk ink;
    ink.width = image.width;
    ink.height = std::max(image.height, 0);
    const auto rows = static_cast<std::size_t>(ink.height);
    if (!image.isValid() || image.width <= 11) {
        ink.left.assign(rows, true);
        ink.right.assign(rows, true);
        return ink;
    }
    ink.left.assign(rows, false);
    ink.right.assign(rows, false);
    markInk(image, 0, ink.left);
    markInk(image, image.width - kEdgeColumns, ink.right);
    return ink;
}

std::pair<int, int> BorderInk::rowSpan(const RectF& box) const noexcept
{
    // The rows the box overlaps: its bottom edge is outside, so a box ending on a row's top
    // edge leaves that row out. Edges a rounding error off a row boundary count as on it
    // (a box made from whole pixels and normalised back).
    constexpr double kSlack = 1e-6;
    const int top = std::max(0, static_cast<int>(std::floor(box.minY() * height + kSlack)));
    const int bottom = std::min(height - 1, static_cast<int>(std::ceil(box.maxY() * height - kSlack)) - 1);
    return {top, bottom};
}

int BorderInk::inkedRows(const std::vector<bool>& edge, const RectF& box) const noexcept
{
    const auto [top, bottom] = rowSpan(box);
    int count = 0;
    for (int row = top; row <= bottom; ++row) {
        if (row >= 0 && static_cast<std::size_t>(row) < edge.size() && edge[static_cast<std::size_t>(row)])
            ++count;
    }
    return count;
}

bool BorderInk::cut(const RectF& box) const noexcept
{
    if (width <= 0)
        return true;
    const double edgeWidth = 12.0 / width;
    if (box.minX() < edgeWidth && inkedRows(left, box) >= 2)
        return true;
    return box.maxX() > 1 - edgeWidth && inkedRows(right, box) >= 2;
}

} // namespace velmora

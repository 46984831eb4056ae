#pragma once

#include <algorithm>
#include <optional>

namespace velmora {

// Plain floating-point geometry, y growing downwards everywhere: the pointer readers and
// the lookup panel work in the desktop's pixels, the text recogniser in a picture's
// normalised space (0 to 1 from its top-left corner, TextRecognizer.h).
struct PointF {
    double x = 0;
    double y = 0;
    bool operator==(const PointF&) const = default;
};

struct SizeF {
    double width = 0;
    double height = 0;
    bool operator==(const SizeF&) const = default;
};

struct RectF {
    PointF origin;
    SizeF size;
    bool operator==(const RectF&) const = default;

    [[nodiscard]] double minX() const noexcept { return origin.x; }
    [[nodiscard]] double minY() const noexcept { return origin.y; }
    [[nodiscard]] double maxX() const noexcept { return origin.x + size.width; }
    [[nodiscard]] double maxY() const noexcept { return origin.y + size.height; }
    [[nodiscard]] double midY() const noexcept { return origin.y + size.height / 2; }
    [[nodiscard]] double width() const noexcept { return size.width; }
    [[nodiscard]] double height() const noexcept { return size.height; }
    [[nodiscard]] bool isEmpty() const noexcept { return size.width <= 0 || size.height <= 0; }

    // The minimum edges belong to the rectangle, the maximum edges do not; an empty
    // rectangle contains nothing.
    [[nodiscard]] bool contains(PointF point) const noexcept
    {
        return !isEmpty() && point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }
    // Whether `other` lies wholly inside (edges may touch).
    [[nodiscard]] bool containsRect(const RectF& other) const noexcept
    {
        return !isEmpty() && other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY()
            && other.maxY() <= maxY();
    }
    // Grown by `dx` and `dy` on every side (shrunk for negative values).
    [[nodiscard]] RectF grownBy(double dx, double dy) const noexcept
    {
        return RectF{{origin.x - dx, origin.y - dy}, {size.width + 2 * dx, size.height + 2 * dy}};
    }
    [[nodiscard]] std::optional<RectF> intersection(const RectF& other) const noexcept
    {
        const double left = std::max(minX(), other.minX());
        const double top = std::max(minY(), other.minY());
        const double right = std::min(maxX(), other.maxX());
        const double bottom = std::min(maxY(), other.maxY());
        if (right <= left || bottom <= top)
            return std::nullopt;
        return RectF{{left, top}, {right - left, bottom - top}};
    }
    [[nodiscard]] RectF united(const RectF& other) const noexcept
    {
        const double left = std::min(minX(), other.minX());
        const double top = std::min(minY(), other.minY());
        return RectF{{left, top}, {std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - top}};
    }
};

} // namespace velmora

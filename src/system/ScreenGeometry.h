#pragma once

namespace velmora {

// Desktop geometry in X11's device pixels: the origin is the top-left corner of the
// desktop (the root window) and y grows downwards; a frame's origin is its top-left corner.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    [[nodiscard]] double minX() const noexcept { return x; }
    [[nodiscard]] double maxX() const noexcept { return x + width; }
    [[nodiscard]] double minY() const noexcept { return y; }
    [[nodiscard]] double maxY() const noexcept { return y + height; }
    [[nodiscard]] double midX() const noexcept { return x + width / 2; }
    // Half-open on the far edges, so a point on the border of two monitors belongs to one.
    [[nodiscard]] bool contains(Point p) const noexcept { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool operator==(const Rect&) const = default;
};

} // namespace velmora

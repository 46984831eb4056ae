#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// A captured picture: 8-bit RGBA, 4 bytes per pixel, rows top to bottom, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Image&) const = default;

    [[nodiscard]] static Image filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    [[nodiscard]] bool isValid() const noexcept
    {
        return width > 0 && height > 0 && rgba.size() == static_cast<std::size_t>(width) * height * 4;
    }
    [[nodiscard]] const std::uint8_t* pixel(int x, int y) const noexcept
    {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    [[nodiscard]] std::uint8_t* pixel(int x, int y) noexcept
    {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    void setPixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept;
    // Twice the width and height, bilinear: small glyphs read better enlarged.
    [[nodiscard]] Image doubled() const;
};

} // namespace velmora

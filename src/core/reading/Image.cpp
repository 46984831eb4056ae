/*
 * Fills, edits and enlarges pictures held as one flat byte array. Enlarging runs in two passes,
 * first along the rows into a wider intermediate, then down the columns, and divides only at the
 * end.
 */
#include "reading/Image.h"

#include <algorithm>

namespace velmora {

Image Image::filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    Image image{width, height, {}};
    // A negative side counts as zero here, leaving no bytes, while the image keeps the given sides
    // and so is not valid.
    image.rgba.resize(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = red;
        image.rgba[i + 1] = green;
        image.rgba[i + 2] = blue;
        image.rgba[i + 3] = 255;
    }
    return image;
}

void Image::setPixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept
{
    // pixel only computes an address, so x and y must lie inside the image.
    auto* p = pixel(x, y);
    p[0] = red;
    p[1] = green;
    p[2] = blue;
    p[3] = 255;
}

Image Image::doubled() const
{
    if (!isValid())
        return *this;
    // Bilinear at exactly twice the size: each new pixel mixes its two nearest source
    // pixels per axis three to one (edges repeat), in integers.
    const int outWidth = width * 2;
    // Sums reach 4 × 255 = 1020, too large for a byte, and stay undivided so that rounding happens
    // once.
    std::vector<std::uint16_t> wideRows(static_cast<std::size_t>(outWidth) * height * 4);
    for (int y = 0; y < height; ++y) {
        const auto* row = pixel(0, y);
        auto* wide = wideRows.data() + static_cast<std::size_t>(y) * outWidth * 4;
        for (int x = 0; x < width; ++x) {
            const auto* here = row + x * 4;
            const auto* before = row + std::max(x - 1, 0) * 4;
            const auto* after = row + std::min(x + 1, width - 1) * 4;
            for (int c = 0; c < 4; ++c) {
                // Source values 0 and 100 side by side give 100 and 300 here, that is 25 and 75
                // once divided by four.
                wide[(2 * x) * 4 + c] = static_cast<std::uint16_t>(3 * here[c] + before[c]);
                wide[(2 * x + 1) * 4 + c] = static_cast<std::uint16_t>(3 * here[c] + after[c]);
            }
        }
    }
    Image result{outWidth, height * 2, {}};
    result.rgba.resize(static_cast<std::size_t>(outWidth) * result.height * 4);
    const auto rowLength = static_cast<std::size_t>(outWidth) * 4;
    for (int y = 0; y < height; ++y) {
        const auto* here = wideRows.data() + static_cast<std::size_t>(y) * rowLength;
        const auto* before = wideRows.data() + static_cast<std::size_t>(std::max(y - 1, 0)) * rowLength;
        const auto* after = wideRows.data() + static_cast<std::size_t>(std::min(y + 1, height - 1)) * rowLength;
        auto* upper = result.rgba.data() + static_cast<std::size_t>(2 * y) * rowLength;
        auto* lower = upper + rowLength;
        for (std::size_t i = 0; i < rowLength; ++i) {
            // Each pass weighs by four, hence 16; adding 8 rounds to nearest, and full white gives
            // 4088 / 16 = 255, still a byte.
            upper[i] = static_cast<std::uint8_t>((3 * here[i] + before[i] + 8) / 16);
            lower[i] = static_cast<std::uint8_t>((3 * here[i] + after[i] + 8) / 16);
        }
    }
    return result;
}

} // namespace velmora

#include "reading/Image.h"

#include <algorithm>

namespace velmora {

Image Image::filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    Image image{width, height, {}};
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
    Image result{width * 2, height * 2, {}};
    result.rgba.resize(static_cast<std::size_t>(result.width) * result.height * 4);
    for (int y = 0; y < result.height; ++y) {
        // Sample at the centre of the target pixel, mapped back into the source.
        const double sy = std::clamp((y + 0.5) / 2.0 - 0.5, 0.0, static_cast<double>(height - 1));
        const int y0 = static_cast<int>(sy);
        const int y1 = std::min(y0 + 1, height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < result.width; ++x) {
            const double sx = std::clamp((x + 0.5) / 2.0 - 0.5, 0.0, static_cast<double>(width - 1));
            const int x0 = static_cast<int>(sx);
            const int x1 = std::min(x0 + 1, width - 1);
            const double fx = sx - x0;
            auto* out = result.pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                const double top = pixel(x0, y0)[c] * (1 - fx) + pixel(x1, y0)[c] * fx;
                const double bottom = pixel(x0, y1)[c] * (1 - fx) + pixel(x1, y1)[c] * fx;
                out[c] = static_cast<std::uint8_t>(std::clamp(top * (1 - fy) + bottom * fy + 0.5, 0.0, 255.0));
            }
        }
    }
    return result;
}

} // namespace velmora

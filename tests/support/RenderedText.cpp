/*
 * Draws each line of text onto a white Cairo surface with one reused Pango layout and, while the
 * layout still holds that line, measures the box of each space-separated word. The finished
 * surface is then copied pixel by pixel into an Image, so picture and boxes share one pixel grid
 * with y running down. pointerOn later turns a stored box into a fraction of the image size.
 */
#include "RenderedText.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <stdexcept>

namespace velmora {

namespace {
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* pointer) const noexcept { Free(pointer); }
};
} // namespace

PointF RenderedText::pointerOn(std::size_t line, std::size_t word) const
{
    // Both lookups throw std::out_of_range for a bad index. A box from x 12 with width 30 in an
    // image 300 wide gives (12 + 15) / 300 = 0.09.
    const auto& box = lines.at(line).at(word).pixels;
    return PointF{(box.minX() + box.width() / 2) / image.width, (box.minY() + box.height() / 2) / image.height};
}

RenderedText renderText(const std::vector<std::string>& lines, int width, int height, TextStyle style)
{
    const std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_destroy>> surface{
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)};
    const std::unique_ptr<cairo_t, Deleter<cairo_destroy>> cairo{cairo_create(surface.get())};
    cairo_set_source_rgb(cairo.get(), 1, 1, 1);
    cairo_paint(cairo.get());
    cairo_set_source_rgb(cairo.get(), 0, 0, 0);

    const std::unique_ptr<PangoLayout, Deleter<g_object_unref>> layout{pango_cairo_create_layout(cairo.get())};
    const std::unique_ptr<PangoFontDescription, Deleter<pango_font_description_free>> font{
        pango_font_description_new()};
    pango_font_description_set_family(font.get(), style.family.c_str());
    // The absolute size is in Pango units, so 13 pixels become 13 * 1024 = 13312 and the screen
    // resolution plays no part.
    pango_font_description_set_absolute_size(font.get(), style.pixelSize * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());

    RenderedText rendered;
    double y = style.margin;
    for (const auto& text : lines) {
        pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
        cairo_move_to(cairo.get(), style.margin, y);
        pango_cairo_show_layout(cairo.get(), layout.get());
        std::vector<RenderedWord> words;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto space = text.find(' ', start);
            const auto end = space == std::string::npos ? text.size() : space;
            // Two spaces in a row make an empty stretch, which is no word: "ab  cd" gives words at
            // 0 and 4 and skips index 3.
            if (end > start) {
                PangoRectangle first;
                PangoRectangle last;
                // Pango takes byte indexes, as find gives them, and answers relative to the
                // layout's origin, hence the margin and y added below.
                pango_layout_index_to_pos(layout.get(), static_cast<int>(start), &first);
                pango_layout_index_to_pos(layout.get(), static_cast<int>(end - 1), &last);
                const double left = style.margin + first.x / double{PANGO_SCALE};
                const double right = style.margin + (last.x + last.width) / double{PANGO_SCALE};
                words.push_back(RenderedWord{text.substr(start, end - start),
                    RectF{{left, y + first.y / double{PANGO_SCALE}},
                        {right - left, first.height / double{PANGO_SCALE}}}});
            }
            if (space == std::string::npos)
                break;
            start = space + 1;
        }
        rendered.lines.push_back(std::move(words));
        y += style.pixelSize * style.lineSpacing;
    }
    // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(surface.get());

    rendered.image = Image::filled(width, height, 255, 255, 255);
    const auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int row = 0; row < height; ++row) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
        for (int x = 0; x < width; ++x) {
            // RGB24 keeps red in bits 16 to 23 of a native 32-bit value, so shifting works in
            // either byte order.
            const auto value = pixels[x];
            rendered.image.setPixel(x, row, static_cast<std::uint8_t>(value >> 16),
                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value));
        }
    }
    return rendered;
}

} // namespace velmora

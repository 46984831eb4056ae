#pragma once

#include <string>
#include <vector>

#include "reading/Geometry.h"
#include "reading/Image.h"

namespace velmora {

// Text drawn with Pango, black on white, for recognition tests: lines top to bottom
// from a margin, in one font at one pixel size.
struct RenderedWord {
    std::string text;
    RectF pixels; // y down, in the image's pixels
};

struct RenderedText {
    Image image;
    std::vector<std::vector<RenderedWord>> lines; // the words of each line

    // The middle of a word, in the recogniser's normalised space.
    [[nodiscard]] PointF pointerOn(std::size_t line, std::size_t word) const;
};

struct TextStyle {
    std::string family = "DejaVu Sans";
    int pixelSize = 13;
    double lineSpacing = 1.5; // line advance in pixel sizes
    int margin = 12;
};

[[nodiscard]] RenderedText renderText(
    const std::vector<std::string>& lines, int width, int height, TextStyle style = {});

} // namespace velmora

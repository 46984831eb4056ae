#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <cairo.h>

namespace velmora {

// How a cairo context's user space maps to its target's pixels, when it does so by one
// scale and a shift: pixel = user × scale + origin.
struct PixelGrid {
    double scale = 0;
    double x0 = 0;
    double y0 = 0;

    // Nothing for a target that is not an image in memory (a bitmap there would be sent
    // or recorded, not composited in place), or for a turned or stretched user space.
    [[nodiscard]] static std::optional<PixelGrid> of(cairo_t* cr);
};

// Round dots filled through small cached coverage bitmaps. Building and tessellating an arc
// path per dot costs several times more than compositing a bitmap, and an animation draws
// hundreds of small dots a frame. A bitmap is drawn by cairo itself for one diameter and
// one sub-pixel phase, both rounded (diameter to 1/8, centre to 1/4 of a device pixel: too
// little to see), and is placed on whole device pixels, so compositing copies it
// unfiltered. Where user space does not map to the pixels by one scale and a shift, or the
// target is not an image in memory, a dot is filled as an arc. UI thread only.
class DotSprites {
public:
    // Fills the disc of `diameter` centred at (x, y) in `cr`'s user space with its current
    // source, as cairo_arc and cairo_fill would; leaves no path behind.
    void fill(cairo_t* cr, double x, double y, double diameter);

    // How many bitmaps are held now.
    [[nodiscard]] std::size_t sizeForTesting() const noexcept { return m_sprites.size(); }

private:
    struct Sprite {
        std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface{nullptr, cairo_surface_destroy};
        int half = 0; // the centre pixel before the phase
    };

    // The bitmap for a diameter in eighths of a pixel and a phase in quarters; null when
    // it could not be made.
    const Sprite* sprite(std::uint32_t eighths, int phaseX, int phaseY, double pixelsPerUnit);

    std::unordered_map<std::uint32_t, Sprite> m_sprites;
    double m_pixelsPerUnit = 0; // the scale the held bitmaps are placed at
};

} // namespace velmora

/*
 * Draws filled dots by masking the current source through cached alpha bitmaps, one per rounded
 * diameter and sub-pixel position. The pixel grid maps user coordinates to the target's pixels,
 * which lets fill split a position into a whole pixel and a phase. Sprites belong to one scale at
 * a time, and dots that don't suit the cache are drawn as plain arcs.
 */
#include "app/overlays/DotSprites.h"

#include <cmath>

namespace velmora {

namespace {

constexpr double kPhases = 4; // sub-pixel positions per pixel and axis
constexpr double kSizeSteps = 8; // diameters per pixel
constexpr double kLargest = 32; // pixels; larger dots are rare and cheap enough as arcs
constexpr std::size_t kMostSprites = 1024; // beyond this the cache starts again

void arc(cairo_t* cr, double x, double y, double diameter)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, diameter / 2, 0, 2 * M_PI);
    cairo_fill(cr);
}

} // namespace

std::optional<PixelGrid> PixelGrid::of(cairo_t* cr)
{
    auto* target = cairo_get_group_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return std::nullopt;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double sx = 1;
    double sy = 1;
    cairo_surface_get_device_scale(target, &sx, &sy);
    // Only a uniform positive scale without rotation or flipping lets one round bitmap serve; the
    // negated comparison also rejects NaN.
    if (m.xy != 0 || m.yx != 0 || m.xx != m.yy || sx != sy || !(m.xx * sx > 0))
        return std::nullopt;
    double ox = 0;
    double oy = 0;
    cairo_surface_get_device_offset(target, &ox, &oy);
    // A matrix scale of 1.5 on a device scale of 2 gives 3 pixels per unit. The translation is
    // multiplied by the device scale too, but the device offset is already in pixels.
    const PixelGrid grid{m.xx * sx, m.x0 * sx + ox, m.y0 * sy + oy};
    if (!std::isfinite(grid.scale) || !std::isfinite(grid.x0) || !std::isfinite(grid.y0))
        return std::nullopt;
    return grid;
}

void DotSprites::fill(cairo_t* cr, double x, double y, double diameter)
{
    const auto grid = PixelGrid::of(cr).value_or(PixelGrid{});
    const double pixels = diameter * grid.scale;
    // A dot 3.3 pixels wide gives 26 eighths and is drawn 3.25 wide. Below a sixteenth of a pixel
    // this rounds to 0, which goes to the arc.
    const double eighths = std::round(pixels * kSizeSteps);
    // In quarter pixels from the pixel origin.
    const double qx = std::round((x * grid.scale + grid.x0) * kPhases);
    const double qy = std::round((y * grid.scale + grid.y0) * kPhases);
    if (!(eighths >= 1 && pixels <= kLargest) || !(std::abs(qx) < 1e9 && std::abs(qy) < 1e9)) {
        arc(cr, x, y, diameter);
        return;
    }
    // floor keeps the phase within 0 to 3 for negative positions too: qx = -1 gives pixel -1 and
    // phase 3, and qx = 41 gives pixel 10 and phase 1.
    const double px = std::floor(qx / kPhases);
    const double py = std::floor(qy / kPhases);
    const auto* found = sprite(static_cast<std::uint32_t>(eighths), static_cast<int>(qx - px * kPhases),
        static_cast<int>(qy - py * kPhases), grid.scale);
    if (!found) {
        arc(cr, x, y, diameter);
        return;
    }
    // The bitmap's device scale is the grid's, so one of its pixels is one of the target's.
    cairo_mask_surface(
        cr, found->surface.get(), (px - found->half - grid.x0) / grid.scale, (py - found->half - grid.y0) / grid.scale);
}

const DotSprites::Sprite* DotSprites::sprite(std::uint32_t eighths, int phaseX, int phaseY, double pixelsPerUnit)
{
    // Clearing happens before the lookup, so the returned pointer is valid only until a later call
    // clears the map.
    if (pixelsPerUnit != m_pixelsPerUnit || m_sprites.size() >= kMostSprites) {
        m_sprites.clear();
        m_pixelsPerUnit = pixelsPerUnit;
    }
    // Each phase fits in two bits, so the diameter starts at bit 4 and keys cannot clash.
    const auto key = eighths << 4 | static_cast<std::uint32_t>(phaseX) << 2 | static_cast<std::uint32_t>(phaseY);
    auto [entry, added] = m_sprites.try_emplace(key);
    auto& found = entry->second;
    // An entry without a surface records a failed creation, so it is not tried again until the
    // cache is cleared.
    if (!added)
        return found.surface ? &found : nullptr;
    const double radius = eighths / kSizeSteps / 2;
    // For a 5 pixel dot the radius is 2.5, half is 4 and the side 9. At the largest phase the dot
    // reaches 4 + 0.75 + 2.5 = 7.25, inside the bitmap.
    const int half = static_cast<int>(std::ceil(radius)) + 1;
    const int side = 2 * half + 1; // room for the radius on either side of the centre and its phase
    found.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_A8, side, side));
    if (cairo_surface_status(found.surface.get()) != CAIRO_STATUS_SUCCESS) {
        found.surface.reset();
        return nullptr;
    }
    auto* cr = cairo_create(found.surface.get());
    cairo_arc(cr, half + phaseX / kPhases, half + phaseY / kPhases, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(found.surface.get());
    // Set only after drawing, because the arc above is given in bitmap pixels.
    cairo_surface_set_device_scale(found.surface.get(), pixelsPerUnit, pixelsPerUnit);
    found.half = half;
    return &found;
}

} // namespace velmora

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "app/overlays/DotSprites.h"

namespace velmora {
namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 60;

struct Dot {
    double x, y, diameter;
    double red, green, blue, alpha;
};

// Small dots, overlapping now and then, of the sizes and colours an animation draws.
std::vector<Dot> someDots()
{
    std::mt19937 generator{11};
    std::uniform_real_distribution<double> unit{0, 1};
    std::vector<Dot> dots;
    for (int i = 0; i < 60; ++i)
        dots.push_back(Dot{4 + unit(generator) * 48, 4 + unit(generator) * 22, 1.2 + unit(generator) * 2.4,
            0.7 + 0.3 * unit(generator), 0.8 + 0.2 * unit(generator), 1, 0.3 + 0.7 * unit(generator)});
    return dots;
}

// Where a test draws: the target's device scale and offset, the user space, and whether
// the dots go through a group painted at an alpha (a target with an offset of its own).
struct Target {
    const char* name;
    double deviceScale;
    double deviceOffset;
    std::function<void(cairo_t*)> transform;
    double groupAlpha; // 1: no group
    bool sprited; // whether the dots can go through bitmaps at all
};

using Image = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

Image draw(const Target& target, const std::function<void(cairo_t*, const Dot&)>& fill)
{
    Image surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), cairo_surface_destroy};
    cairo_surface_set_device_scale(surface.get(), target.deviceScale, target.deviceScale);
    cairo_surface_set_device_offset(surface.get(), target.deviceOffset, target.deviceOffset - 2);
    auto* cr = cairo_create(surface.get());
    target.transform(cr);
    if (target.groupAlpha < 1) {
        // A clip off the pixel grid makes the group start away from the target's origin.
        cairo_rectangle(cr, 2.3, 1.6, 200, 200);
        cairo_clip(cr);
        cairo_push_group(cr);
    }
    for (const auto& dot : someDots()) {
        cairo_set_source_rgba(cr, dot.red, dot.green, dot.blue, dot.alpha);
        fill(cr, dot);
    }
    if (target.groupAlpha < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, target.groupAlpha);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

// The largest difference of any channel of any pixel, 0 … 255.
int difference(cairo_surface_t* a, cairo_surface_t* b)
{
    const auto* pa = cairo_image_surface_get_data(a);
    const auto* pb = cairo_image_surface_get_data(b);
    const int stride = cairo_image_surface_get_stride(a);
    int largest = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < 4 * kWidth; ++x)
            largest = std::max(largest, std::abs(pa[y * stride + x] - pb[y * stride + x]));
    }
    return largest;
}

TEST(DotSpritesTest, DotsMatchArcsFilledByCairoWhereverTheyLand)
{
    const Target targets[] = {
        {"scale 2", 1, 0, [](cairo_t* cr) { cairo_scale(cr, 2, 2); }, 1, true},
        {"scale 1, shifted off the pixel grid", 1, 0, [](cairo_t* cr) { cairo_translate(cr, 10.3, 3.7); }, 1, true},
        {"scale 2 in a group", 1, 0, [](cairo_t* cr) { cairo_scale(cr, 2, 2); }, 0.6, true},
        {"a target of device scale 2", 2, 0, [](cairo_t* cr) { cairo_translate(cr, 0.3, 0.15); }, 1, true},
        {"a target offset by a fraction of a pixel", 1, 3.5, [](cairo_t* cr) { cairo_scale(cr, 2, 2); }, 1, true},
        {"a fractional scale", 1, 0, [](cairo_t* cr) { cairo_scale(cr, 1.75, 1.75); }, 1, true},
        {"turned", 1, 0,
            [](cairo_t* cr) {
                cairo_translate(cr, 30, 0);
                cairo_rotate(cr, 0.3);
                cairo_scale(cr, 2, 2);
            },
            1, false},
        {"stretched", 1, 0, [](cairo_t* cr) { cairo_scale(cr, 2, 1.5); }, 1, false},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        const auto reference = draw(target, [](cairo_t* cr, const Dot& dot) {
            cairo_arc(cr, dot.x, dot.y, dot.diameter / 2, 0, 2 * M_PI);
            cairo_fill(cr);
        });
        DotSprites sprites;
        const auto through = [&sprites](cairo_t* cr, const Dot& dot) { sprites.fill(cr, dot.x, dot.y, dot.diameter); };
        const auto sprited = draw(target, through);
        const int largest = difference(reference.get(), sprited.get());
        if (!target.sprited) {
            EXPECT_EQ(sprites.sizeForTesting(), 0u);
            EXPECT_EQ(largest, 0) << "filled as arcs";
            continue;
        }
        const auto held = sprites.sizeForTesting();
        EXPECT_GT(held, 0u);
        // A centre off by an eighth of a pixel moves an edge pixel's coverage by about as
        // much; a dot a pixel or half a pixel out of place differs far more.
        EXPECT_LE(largest, 64);
        (void)draw(target, through);
        EXPECT_EQ(sprites.sizeForTesting(), held) << "the same dots again reuse their bitmaps";
    }
}

TEST(DotSpritesTest, DotsTooSmallOrTooLargeForABitmapAreFilledAsArcs)
{
    const Target plain{"scale 1", 1, 0, [](cairo_t*) {}, 1, true};
    for (const double diameter : {0.05, 40.0}) {
        SCOPED_TRACE(diameter);
        const auto reference = draw(plain, [diameter](cairo_t* cr, const Dot& dot) {
            cairo_arc(cr, dot.x, dot.y, diameter / 2, 0, 2 * M_PI);
            cairo_fill(cr);
        });
        DotSprites sprites;
        const auto sprited = draw(
            plain, [&sprites, diameter](cairo_t* cr, const Dot& dot) { sprites.fill(cr, dot.x, dot.y, diameter); });
        EXPECT_EQ(difference(reference.get(), sprited.get()), 0);
        EXPECT_EQ(sprites.sizeForTesting(), 0u);
    }
}

} // namespace
} // namespace velmora

// One frame of the "Thinking" particle word while its finish runs (every particle shown,
// most in flight): evaluating the animations and drawing at scale 2, against drawing as
// many dots with plain cairo. Goal: the frame within 1.5 times the plain dots.
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "app/overlays/ParticleWordLayer.h"
#include "support/FakeClock.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

constexpr int kScale = 2;

struct Word {
    ManualExecutor ui;
    FakeClock clock{0, [this] { ui.runUntilIdle(); }};
    std::mt19937 generator{5};
    std::shared_ptr<ParticleWordLayer> layer = ParticleWordLayer::create(
        {164, 48}, kScale, AnimationEnvironment{.ui = ui.executor(), .clock = &clock, .random = [this] {
                                                    return std::uniform_real_distribution<double>{0, 1}(generator);
                                                }});
    double finishedAt = 0;

    Word()
    {
        clock.advance(std::chrono::seconds{10});
        layer->begin(1.8);
        clock.advance(std::chrono::milliseconds{900});
        finishedAt = std::chrono::duration<double>(clock.now()).count();
        layer->finish([] {});
    }
};

struct Surface {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 164 * kScale, 48 * kScale);
    cairo_t* cr = cairo_create(surface);
    Surface() { cairo_scale(cr, kScale, kScale); }
    ~Surface()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

void ParticleFrame(benchmark::State& state)
{
    Word word;
    Surface target;
    const double t = word.finishedAt + 0.2; // the front runs, particles land
    for (auto _ : state) {
        word.layer->render(target.cr, t);
        cairo_surface_flush(target.surface);
    }
    state.counters["particles"] = static_cast<double>(word.layer->particles().size());
}
BENCHMARK(ParticleFrame);

// The same number of dots at their targets, drawn with plain cairo.
void PlainDots(benchmark::State& state)
{
    Word word;
    Surface target;
    for (auto _ : state) {
        cairo_set_operator(target.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(target.cr);
        cairo_set_operator(target.cr, CAIRO_OPERATOR_OVER);
        for (const auto& particle : word.layer->particles()) {
            cairo_set_source_rgba(target.cr, 1, 1, 1, 0.9);
            cairo_arc(target.cr, particle.target.x, 48 - particle.target.y, 0.868, 0, 2 * M_PI);
            cairo_fill(target.cr);
        }
        cairo_surface_flush(target.surface);
    }
    state.counters["particles"] = static_cast<double>(word.layer->particles().size());
}
BENCHMARK(PlainDots);

} // namespace
} // namespace velmora

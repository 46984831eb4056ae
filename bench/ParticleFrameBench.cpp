// One frame of the "Thinking" particle word while its finish runs (every particle shown,
// most in flight), on the screen: evaluating the animations and drawing at the display's
// scale as the recording bar's window does (into an image in memory, then copied onto the
// window), against drawing as many dots with plain cairo straight onto the same window.
// Both paint into the bar's own floating window through GDK's frame (a back buffer
// similar to the X window, copied onto it at the end), and a frame counts once the X server
// has drawn it. (Timed on an image surface alone, the frame left out the copy to the
// screen, and the baseline drew on a target the application's window never had.)
// Runs on an X display (make bench: under scripts/with-desktop).
// Goal: the frame within 1.5 times the plain dots.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include "app/overlays/GtkFloatingWindow.h"
#include "app/overlays/ParticleWordLayer.h"
#include "support/FakeClock.h"
#include "support/MainLoop.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

constexpr int kWidth = 164;
constexpr int kHeight = 48;

struct Word {
    explicit Word(double scale) : scale(scale)
    {
        clock.advance(std::chrono::seconds{10});
        layer->begin(1.8);
        clock.advance(std::chrono::milliseconds{900});
        finishedAt = std::chrono::duration<double>(clock.now()).count();
        layer->finish([] {});
    }

    double scale;
    ManualExecutor ui;
    FakeClock clock{0, [this] { ui.runUntilIdle(); }};
    std::mt19937 generator{5};
    std::shared_ptr<ParticleWordLayer> layer = ParticleWordLayer::create({kWidth, kHeight}, scale,
        AnimationEnvironment{.ui = ui.executor(), .clock = &clock, .random = [this] {
                                 return std::uniform_real_distribution<double>{0, 1}(generator);
                             }});
    double finishedAt = 0;
};

// The recording bar's window, shown; one frame is painted as GDK paints an expose.
class BarWindow {
public:
    BarWindow()
    {
        gtk_init(nullptr, nullptr);
        m_floating = GtkFloatingWindow::make();
        gtk_widget_set_size_request(m_floating.window, kWidth, kHeight);
        gtk_window_set_default_size(GTK_WINDOW(m_floating.window), kWidth, kHeight);
        gtk_widget_show(m_floating.window);
        testing::pumpUntil([this] {
            auto* window = gtk_widget_get_window(m_floating.window);
            return window && gdk_window_is_viewable(window);
        });
    }
    ~BarWindow() { m_floating.destroy(); }

    [[nodiscard]] double scale() const { return gtk_widget_get_scale_factor(m_floating.window); }
    [[nodiscard]] bool shown() const
    {
        auto* window = gtk_widget_get_window(m_floating.window);
        return window && gdk_window_is_viewable(window);
    }

    void frame(const std::function<void(cairo_t*)>& paint) const
    {
        auto* window = gtk_widget_get_window(m_floating.window);
        auto* region = cairo_region_create();
        const cairo_rectangle_int_t all{0, 0, kWidth, kHeight};
        cairo_region_union_rectangle(region, &all);
        auto* context = gdk_window_begin_draw_frame(window, region);
        paint(gdk_drawing_context_get_cairo_context(context));
        gdk_window_end_draw_frame(window, context);
        cairo_region_destroy(region);
        gdk_display_sync(gdk_window_get_display(window));
    }

private:
    GtkFloatingWindow m_floating;
};

BarWindow& barWindow()
{
    static BarWindow window;
    return window;
}

void ParticleFrame(benchmark::State& state)
{
    auto& window = barWindow();
    if (!window.shown()) {
        state.SkipWithError("no X display to paint on");
        return;
    }
    Word word{window.scale()};
    const double t = word.finishedAt + 0.2; // the front runs, particles land
    const int scale = static_cast<int>(window.scale());
    auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth * scale, kHeight * scale);
    cairo_surface_set_device_scale(image, scale, scale);
    for (auto _ : state) {
        window.frame([&](cairo_t* cr) {
            // As GtkRecordingBarPanel paints: the frame in memory, then copied in one piece.
            auto* inMemory = cairo_create(image);
            cairo_set_operator(inMemory, CAIRO_OPERATOR_CLEAR);
            cairo_paint(inMemory);
            cairo_set_operator(inMemory, CAIRO_OPERATOR_OVER);
            word.layer->render(inMemory, t);
            cairo_destroy(inMemory);
            cairo_surface_flush(image);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_paint(cr);
        });
    }
    cairo_surface_destroy(image);
    state.counters["particles"] = static_cast<double>(word.layer->particles().size());
}
BENCHMARK(ParticleFrame);

// The same number of dots at their targets, drawn with plain cairo into the same window.
void PlainDots(benchmark::State& state)
{
    auto& window = barWindow();
    if (!window.shown()) {
        state.SkipWithError("no X display to paint on");
        return;
    }
    Word word{window.scale()};
    for (auto _ : state) {
        window.frame([&](cairo_t* cr) {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            for (const auto& particle : word.layer->particles()) {
                cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
                cairo_arc(cr, particle.target.x, kHeight - particle.target.y, 0.868, 0, 2 * M_PI);
                cairo_fill(cr);
            }
        });
    }
    state.counters["particles"] = static_cast<double>(word.layer->particles().size());
}
BENCHMARK(PlainDots);

} // namespace
} // namespace velmora

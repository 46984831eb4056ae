#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <cairo.h>

#include "animation/AnimatedLayer.h"
#include "app/overlays/DotSprites.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Task.h"
#include "system/ScreenGeometry.h"
#include "voice/ProcessingProgress.h"

namespace velmora {

// What the overlays' animations run on: the UI executor and the monotonic clock their
// deferred steps and begin times use, a source of uniform random numbers in 0 … 1, and
// whether the desktop asks for reduced motion.
struct AnimationEnvironment {
    asio::any_io_executor ui;
    MonotonicClock* clock = nullptr;
    std::function<double()> random;
    std::function<bool()> reduceMotion = [] { return false; };

    // The clock's time in seconds, the time base of every begin time.
    [[nodiscard]] double now() const;
};

// The word "Thinking" assembling itself out of dust while a recording is processed: a
// glow (the front) crosses the word at the expected pace of processing, particles fly in
// behind it and settle into the letters; at the finish the front runs to the end, the
// rest land, a glint sweeps the word and glow and dust fade.
//
// A pure model: every motion is an animation with an absolute begin time, so the look at
// any time t is `render(cr, t)`; the only timers are the two deferred completions, on the
// UI executor. Coordinates are points with y down, in a w × h box. Held by shared_ptr (the
// completions hold it weakly); UI thread only.
class ParticleWordLayer : public std::enable_shared_from_this<ParticleWordLayer> {
public:
    struct Particle {
        AnimatedLayer layer;
        Point target;
        Point start; // where it shows up when it flies in
        double bend = 0; // vertical offset of its path's control point
        double from = 0; // front progress at which its flight starts
        double to = 0; // front progress at which it arrives, at most 1
    };

    // The targets of the word rendered at `scale`, and the rendered image (null when the
    // bitmap could not be made).
    struct Sample {
        std::vector<Point> targets;
        std::shared_ptr<cairo_surface_t> image;
        double resolution = 1; // image pixels per point
    };

    static constexpr std::size_t kMotes = 18;
    static constexpr double kFinishCompletionDelay = 0.72;
    static constexpr double kReducedCompletionDelay = 0.35;
    static constexpr double kDefaultExpected = 1.8;

    [[nodiscard]] static std::shared_ptr<ParticleWordLayer> create(
        Size size, double scale, AnimationEnvironment environment);
    ParticleWordLayer(const ParticleWordLayer&) = delete;
    ParticleWordLayer& operator=(const ParticleWordLayer&) = delete;

    // Starts the processing animation for an expected duration in seconds (at least 0.3).
    void begin(double expected);
    // Plays the ending and calls `completion` on the UI executor 0.72 s later (0.35 s with
    // reduced motion). A second finish before `reset` does nothing and never calls its
    // completion; a `reset` in between cancels the call (not the reduced-motion one).
    void finish(std::function<void()> completion);
    // Stops everything and returns to the idle look.
    void reset();

    // Draws the frame at `t` into `cr` (whose user space is this layer's points) at `alpha`.
    void render(cairo_t* cr, double t, double alpha = 1) const;
    // Whether anything still moves at `t`.
    [[nodiscard]] bool moving(double t) const;

    // Front position: progress 0 … 1 to x.
    [[nodiscard]] double frontX(double progress) const noexcept
    {
        return m_minX - m_band + progress * (m_span + 2 * m_band);
    }

    [[nodiscard]] static Sample sample(Size size, double scale);

    [[nodiscard]] Size size() const noexcept { return m_size; }
    [[nodiscard]] const std::vector<Particle>& particles() const noexcept { return m_particles; }
    [[nodiscard]] const AnimatedLayer& glow() const noexcept { return m_glow; }
    [[nodiscard]] const AnimatedLayer& motes() const noexcept { return m_motes; }
    [[nodiscard]] const AnimatedLayer& motesMask() const noexcept { return m_motesMask; }
    [[nodiscard]] const std::vector<AnimatedLayer>& moteLayers() const noexcept { return m_moteLayers; }
    [[nodiscard]] const AnimatedLayer& glint() const noexcept { return m_glint; }
    [[nodiscard]] double minX() const noexcept { return m_minX; }
    [[nodiscard]] double span() const noexcept { return m_span; }
    [[nodiscard]] double band() const noexcept { return m_band; }
    [[nodiscard]] std::optional<double> startedAt() const noexcept { return m_startedAt; }
    [[nodiscard]] const ProcessingProgress& curve() const noexcept { return m_curve; }
    [[nodiscard]] bool finishing() const noexcept { return m_finishing; }

private:
    ParticleWordLayer(Size size, double scale, AnimationEnvironment environment);
    void build(double scale);
    void fly(Particle& particle, double begin, double duration, bool fromStart, bool visibleAtStart);
    [[nodiscard]] double random(double low, double high) const;
    static Awaitable<void> completeLater(std::weak_ptr<ParticleWordLayer> weak, MonotonicClock& clock, Duration delay,
        Generation::Id run, std::function<void()> completion);
    static Awaitable<void> completeAnyway(MonotonicClock& clock, Duration delay, std::function<void()> completion);

    Size m_size;
    AnimationEnvironment m_environment;
    std::vector<Particle> m_particles;
    AnimatedLayer m_glow;
    AnimatedLayer m_motes;
    AnimatedLayer m_motesMask;
    std::vector<AnimatedLayer> m_moteLayers;
    std::vector<double> m_moteDiameters;
    AnimatedLayer m_glint;
    Sample m_word;
    double m_minX = 0;
    double m_span = 1;
    double m_band = 1;
    std::optional<double> m_startedAt;
    ProcessingProgress m_curve{kDefaultExpected};
    bool m_finishing = false;
    // Renewed by every reset, so a completion scheduled before it never runs after it, even
    // when a new finish has started meanwhile.
    Generation m_run;
    Task<void> m_completion;
    // Bitmaps kept from frame to frame: caches, so `render` stays a const look at the model.
    // The dots drawn so far, and the glow at full strength for the pixel size it was last
    // drawn at (a radial gradient costs more to fill than its bitmap to composite).
    struct GlowImage {
        std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface{nullptr, cairo_surface_destroy};
        double radius = 0; // points
        double scale = 0; // pixels per point
        int half = 0; // the centre, in pixels from the corner
    };
    [[nodiscard]] const GlowImage* glowImage(double radius, double scale) const;
    mutable DotSprites m_dots;
    mutable GlowImage m_glowImage;
};

} // namespace velmora

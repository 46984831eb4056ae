/*
 * Draws the word "Thinking" as a cloud of dots that fly in from the left behind a moving front,
 * then closes with a glint across the letters. Building rasterises the word once and turns its
 * inked grid points into particles. Starting a run clears the old one and lays every motion out in
 * advance as timed tracks, which a finish later replaces with faster ones that set off from what
 * is on screen. Drawing only evaluates those tracks at a given time, so it must be given times on
 * the same seconds scale as the environment's clock.
 */
#include "app/overlays/ParticleWordLayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <pango/pangocairo.h>

namespace velmora {

namespace {

constexpr auto kDust = AnimatedValue::colour(0.75, 0.82, 1.0, 1);
constexpr auto kWhite = AnimatedValue::colour(1, 1, 1, 1);
// A resting dot is wider than the grid step of 1.4, so neighbours in a row or column overlap by
// about 0.34 and the letters read as solid strokes.
constexpr double kParticleSize = 1.736;
constexpr double kFlightSize = 3.22;
constexpr double kGrid = 1.4;
// Out of 255: a grid point whose pixel has alpha 71 becomes a particle, one with 70 does not.
// Raising it thins the letters' edges.
constexpr int kAlphaThreshold = 70;
constexpr double kFrontStep = 0.1;
// Belongs with the step and the duration around it: (201 - 1) * 0.1 = 20 seconds. Change one alone
// and the samples no longer span the track.
constexpr int kFrontSamples = 201;
constexpr double kFrontDuration = 20;
// Seconds the front takes to cross the rest of the word at a finish. The glint sets off when they
// are over, so the sweep ends 0.32 + 0.4 = 0.72 seconds after the finish.
constexpr double kFinishRun = 0.32;
constexpr double kFadeDuration = 0.25;
constexpr double kSweepDuration = 0.4;

// The cast truncates, so a fraction below one tick of Duration is lost.
Duration seconds(double value)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>{value});
}

// Ties a C library object to its release function. The lambda captures nothing and so converts to
// the plain function pointer the deleter needs; it also lets a function taking void*, such as
// g_object_unref, serve a typed pointer.
template <typename T, auto Free> std::unique_ptr<T, void (*)(T*)> owned(T* pointer)
{
    return {pointer, [](T* p) { Free(p); }};
}

// The logical width of `layout`'s one line, and its baseline, in device units.
struct LineMetrics {
    double width = 0;
    double baseline = 0;
};

// Uses the logical extents, not the ink, so the width includes side bearings and letter spacing;
// the caller has to allow for the spacing when it centres the word. Pango counts in units of
// 1/PANGO_SCALE, hence the divisions.
LineMetrics measure(PangoLayout* layout)
{
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return LineMetrics{static_cast<double>(logical.width) / PANGO_SCALE,
        static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE};
}

// "Thinking" in the desktop's bold sans at `size` device units, letters spaced by 0.08 of it.
void setWord(PangoLayout* layout, double size)
{
    const auto font
        = owned<PangoFontDescription, pango_font_description_free>(pango_font_description_from_string("Sans Bold"));
    // An absolute size is not affected by the resolution set for fonts, so the word's proportions
    // do not depend on the desktop's text settings.
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font.get());
    const auto attributes = owned<PangoAttrList, pango_attr_list_unref>(pango_attr_list_new());
    // The list takes ownership of the attribute, so only the list is released here. A new
    // attribute covers the whole text unless its range is set.
    pango_attr_list_insert(
        attributes.get(), pango_attr_letter_spacing_new(static_cast<int>(std::lround(0.08 * size * PANGO_SCALE))));
    pango_layout_set_attributes(layout, attributes.get());
    pango_layout_set_text(layout, "Thinking", -1);
}

// The height of a capital letter at `size`: the ink of "H".
double capHeight(PangoLayout* layout, double size)
{
    // Leaves the layout holding a plain "H" without spacing, so a caller that wants the word
    // afterwards has to call setWord again.
    const auto font
        = owned<PangoFontDescription, pango_font_description_free>(pango_font_description_from_string("Sans Bold"));
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font.get());
    pango_layout_set_attributes(layout, nullptr);
    pango_layout_set_text(layout, "H", -1);
    PangoRectangle ink{};
    pango_layout_get_extents(layout, &ink, nullptr);
    return static_cast<double>(ink.height) / PANGO_SCALE;
}

AnimatedValue pairOf(Point p)
{
    return AnimatedValue::pair(p.x, p.y);
}

Point pointOf(const AnimatedValue& value)
{
    return Point{value[0], value[1]};
}

void roundedRect(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    // Half the shorter side is the largest radius that fits: 10 by 4 with radius 5 is drawn with
    // 2. Nothing left of the radius gives a plain rectangle.
    radius = std::clamp(radius, 0.0, std::min(width, height) / 2);
    if (radius <= 0) {
        cairo_rectangle(cr, x, y, width, height);
        return;
    }
    // Without a new sub-path the first arc would be joined by a line to whatever point the context
    // was last at. The straight edges are the lines cairo itself adds between the arcs.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The glow around the front: a blue fade from `strength` at the centre to clear at `radius`.
cairo_pattern_t* glowGradient(double x, double y, double radius, double strength)
{
    // The caller owns the pattern and destroys it. Beyond the outer circle a gradient repeats its
    // last stop, here a clear one, so the corners of a square painted with it stay empty.
    auto* gradient = cairo_pattern_create_radial(x, y, 0, x, y, radius);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 0.43, 0.57, 1.0, 0.2 * strength);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0.43, 0.57, 1.0, 0);
    return gradient;
}

constexpr double kLargestGlowImage = 1024; // pixels across; a larger glow is filled as a gradient

} // namespace

// The one time scale of this code: track begins, the run's start and the time given to render are
// all in these seconds.
double AnimationEnvironment::now() const
{
    return std::chrono::duration<double>(clock->now()).count();
}

// Renders the word large and reads it back as a list of dot centres. The centres are in layer
// units, the image in pixels. Any early return gives no image and no targets, from which build
// makes a layer without particles or a visible glint.
ParticleWordLayer::Sample ParticleWordLayer::sample(Size size, double scale)
{
    Sample out;
    // Pixels per layer unit, never fewer than 4: scale 1 gives 4, scale 3 gives 6.
    const double r = std::max(scale, 2.0) * 2;
    out.resolution = r;
    const int W = static_cast<int>(std::floor(size.width * r));
    const int H = static_cast<int>(std::floor(size.height * r));
    if (W <= 0 || H <= 0)
        return out;
    std::shared_ptr<cairo_surface_t> surface{
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H), cairo_surface_destroy};
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return out;
    {
        const auto cr = owned<cairo_t, cairo_destroy>(cairo_create(surface.get()));
        const auto layout = owned<PangoLayout, g_object_unref>(pango_cairo_create_layout(cr.get()));
        // A trial at size 100 to learn the word's width, which grows in step with the font size.
        setWord(layout.get(), 100);
        const double b100 = measure(layout.get()).width;
        if (b100 <= 0)
            return out;
        // The word fills 72% of the width unless that makes the font larger than 46% of the
        // height. For 300 by 50 and a trial width of 500: 43.2 against 23, so 23, and at 4 pixels
        // per unit the font is 92 pixels.
        const double s = std::min(0.72 * size.width / b100 * 100, 0.46 * size.height) * r;
        const double c = capHeight(layout.get(), s);
        // Needed a second time: capHeight has replaced the text, the size and the attributes.
        setWord(layout.get(), s);
        const auto line = measure(layout.get());
        // The capitals centred on the middle, nudged 0.3 pixels down.
        const double baseline = H / 2.0 + c / 2 - 0.3 * r;
        cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
        // Centres the width less one letter's spacing. With W 400, a width of 208 and a spacing of
        // 8, the text starts at 100 and its remaining 200 pixels end at 300.
        cairo_move_to(cr.get(), (0.08 * s - line.width + W) / 2, baseline - line.baseline);
        pango_cairo_show_layout(cr.get(), layout.get());
    }
    // Cairo may hold back drawing; the pixels can be read directly only after a flush.
    cairo_surface_flush(surface.get());
    const auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // The first point lies half a grid step in, at 0.7. Column 1 is at 2.1, which at 4 pixels per
    // unit reads pixel 8.
    for (int row = 0; 0.7 + kGrid * row < size.height; ++row) {
        const double y = 0.7 + kGrid * row;
        const int pixelRow = static_cast<int>(std::floor(y * r));
        for (int column = 0; 0.7 + kGrid * column < size.width; ++column) {
            const double x = 0.7 + kGrid * column;
            const int pixelColumn = static_cast<int>(std::floor(x * r));
            // W and H were rounded down, so a point near the far edge can fall in the fraction of
            // a pixel that was cut off.
            if (pixelRow < 0 || pixelRow >= H || pixelColumn >= W)
                continue;
            // The stride counts bytes, so the row is found before the cast. ARGB32 pixels are
            // whole 32-bit numbers in the machine's own byte order, with alpha in the top eight
            // bits on either kind of machine.
            const auto* pixel = reinterpret_cast<const std::uint32_t*>(data + pixelRow * stride) + pixelColumn;
            if (static_cast<int>(*pixel >> 24) > kAlphaThreshold)
                out.targets.push_back(Point{x, y});
        }
    }
    // Kept beyond the sampling because the glint is masked with it at drawing time.
    out.image = std::move(surface);
    return out;
}

std::shared_ptr<ParticleWordLayer> ParticleWordLayer::create(Size size, double scale, AnimationEnvironment environment)
{
    // The constructor only stores its arguments; the layer is handed out after build has filled
    // it.
    auto layer = std::shared_ptr<ParticleWordLayer>{new ParticleWordLayer{size, scale, std::move(environment)}};
    layer->build(scale);
    return layer;
}

ParticleWordLayer::ParticleWordLayer(Size size, double, AnimationEnvironment environment)
    : m_size(size), m_environment(std::move(environment))
{
}

double ParticleWordLayer::random(double low, double high) const
{
    // Linear between the ends: a draw of 0.5 for 1.6 to 2.6 gives 2.1.
    return low + m_environment.random() * (high - low);
}

// Everything random about the particles' paths is drawn here once, so later runs repeat the same
// flights; only the motes' drift is drawn anew at each begin.
void ParticleWordLayer::build(double scale)
{
    const double w = m_size.width;
    const double h = m_size.height;
    m_word = sample(m_size, scale);
    const auto& targets = m_word.targets;
    if (!targets.empty()) {
        const auto [low, high] = std::minmax_element(
            targets.begin(), targets.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
        m_minX = low->x;
        // At least 1, so that a word one column wide cannot bring a division by nearly nothing
        // below.
        m_span = std::max(high->x - m_minX, 1.0);
    } else {
        m_minX = 0;
        m_span = std::max(1.0 - m_minX, 1.0);
    }
    m_band = 0.11 * w;

    m_glow.model.position = AnimatedValue::pair(frontX(0), h / 2);
    m_glow.model.size = AnimatedValue::pair(1.8 * h, 1.8 * h);
    m_motes.model.position = AnimatedValue::pair(w / 2, h / 2);
    m_motes.model.size = AnimatedValue::pair(w, h);
    m_motesMask.model.position = AnimatedValue::pair(frontX(0), h / 2);
    // Twice the layer's width, so that the strip starting at the front still covers everything to
    // its right.
    m_motesMask.model.size = AnimatedValue::pair(2 * w, h);
    for (std::size_t j = 0; j < kMotes; ++j) {
        AnimatedLayer mote;
        const double diameter = random(1.6, 2.6);
        mote.model.size = AnimatedValue::pair(diameter, diameter);
        mote.model.cornerRadius = diameter / 2;
        mote.model.colour = kDust;
        mote.model.opacity = random(0.35, 0.7);
        // Evenly spread places, each moved right by up to 6 units so that they do not look like a
        // row.
        const double x = static_cast<double>(j) / kMotes * w + random(0, 6);
        mote.model.position = AnimatedValue::pair(x, random(0.22 * h, 0.78 * h));
        m_moteLayers.push_back(std::move(mote));
    }
    const double x0 = frontX(0);
    m_particles.reserve(targets.size());
    for (const auto& target : targets) {
        Particle particle;
        particle.layer.model.size = AnimatedValue::pair(kParticleSize, kParticleSize);
        particle.layer.model.cornerRadius = kParticleSize / 2;
        particle.layer.model.colour = kWhite;
        particle.layer.model.position = pairOf(target);
        // At rest a particle sits on its target unseen. A flight brings it in, or begin simply
        // shows it when motion is reduced.
        particle.layer.model.opacity = 0;
        particle.target = target;
        const double dx = random(0.12 * w, 0.32 * w);
        const double dy = random(-0.45 * h, 0.45 * h);
        particle.bend = random(-0.25 * h, 0.25 * h);
        // The start is scattered around the middle height, not around the target's own, so the
        // flights fan out from a central stream.
        particle.start = Point{target.x - dx, h / 2 + dy};
        // The stretch of progress during which the particle flies, as a share of the front's whole
        // way. With a span of 200 and a band of 40, a target 70 right of x0 has 70 / 280 = 0.25
        // and 110 / 280 = 0.39. The cap at 1 lets the rightmost ones arrive by the end.
        particle.from = (target.x - x0) / (m_span + 2 * m_band);
        particle.to = std::min((target.x + m_band - x0) / (m_span + 2 * m_band), 1.0);
        m_particles.push_back(std::move(particle));
    }
    m_glint.model.size = AnimatedValue::pair(0.24 * w, h);
    m_glint.model.position = AnimatedValue::pair(-0.2 * w, h / 2);
    m_glint.model.opacity = 0;
}

void ParticleWordLayer::begin(double expected)
{
    // A restart drops the earlier run with its tracks and any completion still waiting, so every
    // run starts from the same state.
    reset();
    const double now = m_environment.now();
    m_startedAt = now;
    m_curve = ProcessingProgress{std::max(expected, ProcessingProgress::kMinimumExpected)};
    // With reduced motion the whole word appears at once and no tracks are added, so nothing
    // moves.
    if (m_environment.reduceMotion()) {
        for (auto& particle : m_particles)
            particle.layer.model.opacity = 1;
        return;
    }

    // The front's position is sampled from the progress curve in advance. The glow and the dust's
    // mask get the same track, which keeps the edge of the dust under the glow.
    Track front{.property = LayerProperty::positionX,
        .timing = Timing{.begin = now, .duration = kFrontDuration, .fill = Fill::both},
        .kind = Track::Kind::keyFrames};
    front.values.reserve(kFrontSamples);
    for (int i = 0; i < kFrontSamples; ++i)
        front.values.push_back(AnimatedValue::scalar(frontX(m_curve.progress(i * kFrontStep))));
    m_glow.add("front", front);
    m_motesMask.add("front", std::move(front));

    for (std::size_t k = 0; k < m_moteLayers.size(); ++k) {
        // Whole steps from -5 to 5: a draw of 7.9 becomes 7, then 2. The clamp catches a draw of
        // exactly 11, which would give 6. The vertical drift works alike, from -4 to 4.
        const double dx = std::clamp(std::floor(random(0, 11)), 0.0, 10.0) - 5;
        const double dy = std::clamp(std::floor(random(0, 9)), 0.0, 8.0) - 4;
        // Each mote begins 0.13 seconds further in the past than the one before, so they are
        // already out of step in the first frame.
        m_moteLayers[k].add("drift",
            Track{.property = LayerProperty::position,
                .timing = Timing{.begin = now - 0.13 * static_cast<double>(k),
                    .duration = random(1.2, 2.2),
                    .repeatCount = Timing::kForever,
                    .autoreverses = true},
                .by = AnimatedValue::pair(dx, dy)});
    }

    for (auto& particle : m_particles) {
        // The times in the run at which progress reaches the two ends of the particle's stretch.
        // If they are 1.0 and 1.2, the flight starts at 1.0 but is lengthened from 0.2 to 0.35
        // seconds.
        const auto t0 = m_curve.time(particle.from);
        const auto t1 = m_curve.time(particle.to);
        if (t0 && t1) // beyond the ceiling a particle waits for the finish
            fly(particle, now + *t0, std::max(*t1 - *t0, 0.35), true, false);
    }
}

// Adds one flight to the target as a group of tracks. It starts at the particle's scattered start
// or, with fromStart false, at the place and opacity it shows now; visibleAtStart matters only in
// the first case.
void ParticleWordLayer::fly(Particle& particle, double begin, double duration, bool fromStart, bool visibleAtStart)
{
    auto& layer = particle.layer;
    // Has to be read before the model's opacity is set to 0 below, or a redirected particle would
    // start its new flight unseen.
    const auto shown = layer.presentation(m_environment.now());
    const Point origin = fromStart ? particle.start : pointOf(shown.position);
    const Point target = particle.target;
    // The midpoint moved vertically by the particle's bend: from (0, 10) to (40, 20) with a bend
    // of 6 it is (20, 21).
    const Point control{(origin.x + target.x) / 2, (origin.y + target.y) / 2 + particle.bend};

    TrackGroup group{.timing = Timing{.begin = begin, .duration = duration, .fill = Fill::forwards}};
    // Begins at 0 because the tracks count from the group's begin, which alone is on the clock's
    // scale.
    const Timing pass{.begin = 0, .duration = duration};
    group.tracks.push_back(Track{.property = LayerProperty::position,
        .timing = pass,
        .function = TimingFunction{0.2, 0.7, 0.3, 1.0},
        .kind = Track::Kind::path,
        .path = {{{origin.x, origin.y}, {control.x, control.y}, {target.x, target.y}}}});
    group.tracks.push_back(Track{.property = LayerProperty::size,
        .timing = pass,
        .kind = Track::Kind::keyFrames,
        .values = {AnimatedValue::pair(kFlightSize, kFlightSize), AnimatedValue::pair(kFlightSize, kFlightSize),
            AnimatedValue::pair(kParticleSize, kParticleSize)},
        .keyTimes = {0, 0.55, 1}});
    // Half the size at each key (1.61 is half of 3.22), with the same key times, so the particle
    // stays a circle while it shrinks and render can draw it as a dot.
    group.tracks.push_back(Track{.property = LayerProperty::cornerRadius,
        .timing = pass,
        .kind = Track::Kind::keyFrames,
        .values = {AnimatedValue::scalar(1.61), AnimatedValue::scalar(1.61), AnimatedValue::scalar(kParticleSize / 2)},
        .keyTimes = {0, 0.55, 1}});
    group.tracks.push_back(Track{.property = LayerProperty::colour,
        .timing = pass,
        .kind = Track::Kind::keyFrames,
        .values = {kDust, kDust, kWhite},
        .keyTimes = {0, 0.6, 1}});
    if (fromStart) {
        group.tracks.push_back(Track{.property = LayerProperty::opacity,
            .timing = pass,
            .kind = Track::Kind::keyFrames,
            .values
            = {AnimatedValue::scalar(visibleAtStart ? 0.55 : 0), AnimatedValue::scalar(0.8), AnimatedValue::scalar(1)},
            .keyTimes = {0, 0.3, 1}});
    } else {
        // Starts from the opacity on screen, so a particle redirected in flight does not flicker.
        group.tracks.push_back(Track{.property = LayerProperty::opacity,
            .timing = pass,
            .kind = Track::Kind::keyFrames,
            .values = {AnimatedValue::scalar(shown.opacity), AnimatedValue::scalar(1)},
            .keyTimes = {0, 1}});
    }
    // Invisible before its begin, and held at full opacity after its end by the fill.
    layer.model.opacity = 0;
    layer.add("fly", std::move(group));
}

// Speeds the run to its end from wherever the progress stands. A second call during a finish is
// ignored along with its completion; a call before any begin starts a run first.
void ParticleWordLayer::finish(std::function<void()> completion)
{
    if (m_finishing)
        return;
    if (!m_startedAt)
        begin(kDefaultExpected);
    // Set only after the possible begin above, whose reset would clear it again.
    m_finishing = true;
    const double now = m_environment.now();
    const double P = m_curve.progress(std::max(now - *m_startedAt, 0.0));

    // This wait is not kept in m_completion, so a later reset does not cancel it and the
    // completion still runs.
    if (m_environment.reduceMotion()) {
        (void)Task<void>::spawn(m_environment.ui,
            completeAnyway(*m_environment.clock, seconds(kReducedCompletionDelay), std::move(completion)));
        return;
    }

    for (auto& particle : m_particles) {
        // The rest of its flight, if the minimum duration left one, plays out on the old track.
        if (!(P < particle.to))
            continue; // arrived already
        // Times after the finish, not in the run. A particle under way has its beginning moved up
        // to P, since the front has already passed it.
        const double a0 = ProcessingProgress::finishTime(P, std::max(particle.from, P));
        const double a1 = ProcessingProgress::finishTime(P, particle.to);
        double minimum = 0.4;
        if (P > particle.from) {
            // In flight: it goes on from where it is now.
            const auto shown = particle.layer.presentation(now);
            // What is shown goes into the model before the track is removed. Without the track the
            // presentation falls back to the model, which is where fly then picks the particle up.
            particle.layer.model.position = shown.position;
            particle.layer.model.opacity = shown.opacity;
            minimum = 0.3;
        }
        particle.layer.remove("fly");
        // One not yet launched flies from its start, visible from its first moment; one in flight
        // carries on from where it is.
        fly(particle, now + a0, std::max(minimum, a1 - a0), P <= particle.from, true);
    }

    for (auto* layer : {&m_glow, &m_motesMask}) {
        // Read before the removal, or the front would jump back to the model's place at the
        // beginning.
        const double x = layer->presentation(now).position[0];
        layer->remove("front");
        layer->add("front",
            Track{.property = LayerProperty::positionX,
                .timing = Timing{.begin = now, .duration = kFinishRun, .fill = Fill::forwards},
                .function = TimingFunction::easeOut(),
                .from = AnimatedValue::scalar(x),
                .to = AnimatedValue::scalar(frontX(1))});
    }
    // Starts at the moment the completion is due. Once the motes have faded out, their endless
    // drift no longer counts as movement.
    const Track fade{.property = LayerProperty::opacity,
        .timing = Timing{.begin = now + kFinishCompletionDelay, .duration = kFadeDuration, .fill = Fill::forwards},
        .to = AnimatedValue::scalar(0)};
    m_glow.add("fade", fade);
    m_motes.add("fade", fade);
    const double w = m_size.width;
    // Starts as the front's final run ends, so the glint follows it.
    const Timing sweep{.begin = now + kFinishRun, .duration = kSweepDuration};
    m_glint.add("sweep",
        Track{.property = LayerProperty::positionX,
            .timing = sweep,
            .function = TimingFunction::easeOut(),
            .from = AnimatedValue::scalar(-0.2 * w),
            .to = AnimatedValue::scalar(1.2 * w)});
    // A constant track: the model's opacity is 0, and this shows the glint just while it sweeps.
    m_glint.add("show",
        Track{.property = LayerProperty::opacity,
            .timing = sweep,
            .from = AnimatedValue::scalar(1),
            .to = AnimatedValue::scalar(1)});

    m_completion.cancel();
    m_completion = Task<void>::spawn(m_environment.ui,
        completeLater(weak_from_this(), *m_environment.clock, seconds(kFinishCompletionDelay), m_run.current(),
            std::move(completion)));
}

Awaitable<void> ParticleWordLayer::completeLater(std::weak_ptr<ParticleWordLayer> weak, MonotonicClock& clock,
    Duration delay, Generation::Id run, std::function<void()> completion)
{
    co_await clock.sleep(delay);
    // The layer is locked only after the sleep, so the wait does not keep it alive, while the lock
    // holds it through the completion. A reset or a newer run in the meantime makes the completion
    // lapse, even if the sleep was already over when it was cancelled.
    const auto self = weak.lock();
    if (!self || !self->m_finishing || !self->m_run.isCurrent(run))
        co_return;
    completion();
}

// Knows nothing of the layer, so neither its end nor a new run stops the completion. The clock is
// held by reference and has to outlive the sleep.
Awaitable<void> ParticleWordLayer::completeAnyway(
    MonotonicClock& clock, Duration delay, std::function<void()> completion)
{
    co_await clock.sleep(delay);
    completion();
}

void ParticleWordLayer::reset()
{
    m_finishing = false;
    m_startedAt.reset();
    // Makes a completion already on its way stale, which the cancel alone might not catch.
    m_run.next();
    m_completion.cancel();
    for (auto& particle : m_particles) {
        particle.layer.removeAll();
        particle.layer.model.opacity = 0;
        particle.layer.model.position = pairOf(particle.target); // a finish may have left it mid-flight
    }
    for (auto* layer : {&m_glow, &m_motesMask, &m_motes, &m_glint})
        layer->removeAll();
    for (auto& mote : m_moteLayers)
        mote.removeAll();
    // Back to the start of the way. What shows after a reset is the glow and the still dust,
    // without a letter.
    m_glow.model.position.v[0] = frontX(0);
    m_motesMask.model.position.v[0] = frontX(0);
    m_motes.model.opacity = 1;
    m_glow.model.opacity = 1;
}

bool ParticleWordLayer::moving(double t) const
{
    const auto movingLayer = [t](const AnimatedLayer& layer) { return layer.moving(t); };
    // The dust drifts for ever; once it has faded out, its drift no longer shows.
    const bool dustShown = m_motes.presentation(t).opacity > 0;
    return movingLayer(m_glow) || movingLayer(m_motes) || movingLayer(m_motesMask) || movingLayer(m_glint)
        || (dustShown && std::any_of(m_moteLayers.begin(), m_moteLayers.end(), movingLayer))
        || std::any_of(m_particles.begin(), m_particles.end(), [t](const Particle& p) { return p.layer.moving(t); });
}

// Keeps one bitmap, for the last radius and scale asked for. A failure is remembered too, so it is
// not tried again each frame. The pointer holds until a call with other values; null means the
// caller fills a gradient itself.
const ParticleWordLayer::GlowImage* ParticleWordLayer::glowImage(double radius, double scale) const
{
    if (m_glowImage.radius == radius && m_glowImage.scale == scale)
        return m_glowImage.surface ? &m_glowImage : nullptr;
    m_glowImage.radius = radius;
    m_glowImage.scale = scale;
    m_glowImage.surface.reset();
    const double pixels = radius * scale;
    // Radius 90 at scale 2 needs 360 pixels across and gets a bitmap; at scale 6 it would need
    // 1080 and gets none. Written as a negation so that a NaN is refused as well.
    if (!(pixels > 0 && 2 * pixels <= kLargestGlowImage))
        return nullptr;
    const int half = static_cast<int>(std::ceil(pixels));
    m_glowImage.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * half, 2 * half));
    // Cairo returns an object with an error status, not null, when it cannot make a surface.
    if (cairo_surface_status(m_glowImage.surface.get()) != CAIRO_STATUS_SUCCESS) {
        m_glowImage.surface.reset();
        return nullptr;
    }
    {
        const auto cr = owned<cairo_t, cairo_destroy>(cairo_create(m_glowImage.surface.get()));
        // Drawn at full strength, so the same bitmap serves each step of the fade; the opacity is
        // applied when it is painted. The coordinates are pixels here because the device scale is
        // set only afterwards.
        auto* gradient = glowGradient(half, half, pixels, 1);
        cairo_set_source(cr.get(), gradient);
        cairo_paint(cr.get());
        cairo_pattern_destroy(gradient);
    }
    cairo_surface_flush(m_glowImage.surface.get());
    // One of its pixels to one of the target's.
    cairo_surface_set_device_scale(m_glowImage.surface.get(), scale, scale);
    m_glowImage.half = half;
    return &m_glowImage;
}

// Paints from back to front: glow, dust, particles, glint. Apart from the caches it changes
// nothing in the layer, so any time can be drawn in any order.
void ParticleWordLayer::render(cairo_t* cr, double t, double alpha) const
{
    if (alpha <= 0)
        return;
    const double w = m_size.width;
    const double h = m_size.height;
    cairo_save(cr);
    // Drawn together first and faded as one picture; fading each overlapping dot by itself would
    // let the overlaps show.
    const bool grouped = alpha < 1;
    if (grouped)
        cairo_push_group(cr);

    // The glow: a radial fade around the front.
    const auto glow = m_glow.presentation(t);
    if (glow.opacity > 0) {
        const double gx = glow.position[0];
        const double gy = glow.position[1];
        const double radius = glow.size[0] / 2;
        const auto grid = PixelGrid::of(cr);
        if (const auto* image = grid ? glowImage(radius, grid->scale) : nullptr) {
            // Placed on whole pixels: half a pixel's shift of a fade dozens of pixels wide
            // does not show, and the bitmap is copied unfiltered.
            const double px = std::round(gx * grid->scale + grid->x0) - image->half;
            const double py = std::round(gy * grid->scale + grid->y0) - image->half;
            // Back from pixels to the context's units: with scale 2, an offset of 5 and a half of
            // 4, a centre at 10.3 rounds from 25.6 to 26, the corner is pixel 22, and it is placed
            // at 8.5.
            cairo_set_source_surface(
                cr, image->surface.get(), (px - grid->x0) / grid->scale, (py - grid->y0) / grid->scale);
            cairo_paint_with_alpha(cr, glow.opacity);
        } else {
            auto* gradient = glowGradient(gx, gy, radius, glow.opacity);
            cairo_set_source(cr, gradient);
            cairo_rectangle(cr, gx - radius, gy - radius, 2 * radius, 2 * radius);
            cairo_fill(cr);
            cairo_pattern_destroy(gradient);
        }
    }

    // The dust, only ahead of the front (the mask's left edge).
    const auto motes = m_motes.presentation(t);
    if (motes.opacity > 0) {
        const double maskLeft = m_motesMask.presentation(t).position[0];
        cairo_save(cr);
        cairo_rectangle(cr, maskLeft, 0, 2 * w, h);
        cairo_clip(cr);
        for (const auto& layer : m_moteLayers) {
            const auto mote = layer.presentation(t);
            const double d = mote.size[0];
            // The mote's own opacity times that of the whole dust, so one fade on the parent dims
            // them all.
            cairo_set_source_rgba(cr, mote.colour[0], mote.colour[1], mote.colour[2], mote.opacity * motes.opacity);
            m_dots.fill(cr, mote.position[0], mote.position[1], d);
        }
        cairo_restore(cr);
    }

    for (const auto& particle : m_particles) {
        const auto dot = particle.layer.presentation(t);
        if (dot.opacity <= 0)
            continue;
        const double width = dot.size[0];
        const double height = dot.size[1];
        cairo_set_source_rgba(cr, dot.colour[0], dot.colour[1], dot.colour[2], dot.colour[3] * dot.opacity);
        // A particle is round all its life (its corner radius is half its size); a rounded
        // rectangle would trace the same circle at a higher price.
        if (std::abs(width - height) < 1e-6 && dot.cornerRadius >= std::min(width, height) / 2 - 1e-6) {
            m_dots.fill(cr, dot.position[0], dot.position[1], width);
        } else {
            roundedRect(cr, dot.position[0] - width / 2, dot.position[1] - height / 2, width, height, dot.cornerRadius);
            cairo_fill(cr);
        }
    }

    // The glint, clipped to the letters of the rendered word.
    const auto glint = m_glint.presentation(t);
    // The image is missing when the word could not be rendered, and there is then nothing to clip
    // to.
    if (glint.opacity > 0 && m_word.image) {
        const double gx = glint.position[0];
        const double half = glint.size[0] / 2;
        auto* band = cairo_pattern_create_linear(gx - half, 0, gx + half, 0);
        cairo_pattern_add_color_stop_rgba(band, 0, 1, 1, 1, 0);
        cairo_pattern_add_color_stop_rgba(band, 0.5, 0.85, 0.9, 1.0, 0.9 * glint.opacity);
        cairo_pattern_add_color_stop_rgba(band, 1, 1, 1, 1, 0);
        // Set before the scaling below: cairo fixes a source to the coordinates in force when it
        // is set, so the band stays in layer units while the mask is shrunk.
        cairo_set_source(cr, band);
        cairo_save(cr);
        // Outside the band the gradient is clear: composite the band's strip alone.
        cairo_rectangle(cr, gx - half, 0, 2 * half, h);
        cairo_clip(cr);
        // The mask has m_word.resolution pixels to a unit, so it is scaled down to lie exactly
        // over the particles sampled from it.
        cairo_scale(cr, 1 / m_word.resolution, 1 / m_word.resolution);
        cairo_mask_surface(cr, m_word.image.get(), 0, 0);
        cairo_restore(cr);
        cairo_pattern_destroy(band);
    }

    if (grouped) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

} // namespace velmora

/*
 * Holds the bar's animated state and draws it with cairo for any time t. Two looks, the listening
 * one (dot and level bars) and the thinking one (the particle word), cross-fade through the
 * opacity of their layers. `update` chooses the look, `setLevel` moves the bars while the view is
 * started and recording, and `start` and `stop` switch the pulse and the level handling on and
 * off. Drawing is const and reads the layers' presentation at t, while `look` and `nextChange`
 * reduce the listening part to pixel values, so that frames which would change nothing can be
 * skipped.
 */
#include "app/overlays/RecordingBarView.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double kInk[3] = {0.137, 0.157, 0.149};
constexpr auto kRed = AnimatedValue::colour(1.0, 0.3, 0.31, 1);
constexpr auto kDimWhite = AnimatedValue::colour(1, 1, 1, 0.4);
constexpr double kBarWidth = 3;
constexpr double kBarCentreY = 24;
constexpr double kRestAmplitude = 2.4;
constexpr double kLevelAnimation = 0.14;

// Only adds the path; the caller fills, strokes or clips it. The new sub-path keeps cairo from
// joining an earlier current point to the first arc, and the straight sides come from cairo
// linking one arc to the next. The radius must not exceed half the shorter side.
void capsule(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Device pixels a point of `cr`'s user space covers vertically.
double deviceScale(cairo_t* cr)
{
    double x = 0;
    double y = 1;
    cairo_user_to_device_distance(cr, &x, &y); // the transformation, without the surface's scale
    double surfaceX = 1;
    double surfaceY = 1;
    cairo_surface_get_device_scale(cairo_get_group_target(cr), &surfaceX, &surfaceY);
    const double scale = std::abs(y) * surfaceY;
    return scale > 0 ? scale : 1;
}

// A bar's height as drawn: whole device pixels, so that a pulse moving it by less than a
// pixel leaves the picture as it was and needs no frame.
double drawnHeight(double height, double scale)
{
    // At a scale of 2, a height of 6.4 is 12.8 pixels, drawn as 13, which is 6.5 points; a bar
    // keeps at least one pixel.
    return std::max(1.0, std::round(height * scale)) / scale;
}

int byteOf(double value)
{
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

} // namespace

RecordingBarView::RecordingBarView(AnimationEnvironment environment, double scale)
    : m_environment(std::move(environment)), m_particles(ParticleWordLayer::create(kSize, scale, m_environment))
{
    // Already the values that the `update` below asks for, so these two layers start without a
    // fade.
    m_thinking.model.opacity = 0;
    m_dot.model.colour = kDimWhite;
    for (std::size_t i = 0; i < kBars; ++i) {
        auto& bar = m_bars[i];
        bar.model.size = AnimatedValue::pair(kBarWidth, 4);
        // Bars 3 points wide at a pitch of 6 leave gaps of 3; the bar with index 6 is centred at
        // 82.
        bar.model.position = AnimatedValue::pair(46 + 6 * static_cast<double>(i), kBarCentreY);
        bar.model.cornerRadius = 1.5;
    }
    update(false, false, true);
}

// Starts from the value shown at `now`, not from the model, so a change in the middle of a fade
// does not jump. The model takes the target at once and the track only covers the way there.
// Properties other than opacity and colour are ignored.
void RecordingBarView::transition(
    AnimatedLayer& layer, LayerProperty property, AnimatedValue value, double duration, double now)
{
    const auto shown = layer.presentation(now);
    AnimatedValue from;
    switch (property) {
    case LayerProperty::opacity:
        from = AnimatedValue::scalar(shown.opacity);
        layer.model.opacity = value[0];
        break;
    case LayerProperty::colour:
        from = shown.colour;
        layer.model.colour = value;
        break;
    default:
        return;
    }
    if (from == value)
        return;
    layer.add(property == LayerProperty::opacity ? "opacity" : "colour",
        Track{.property = property,
            .timing = Timing{.begin = now, .duration = duration},
            .function = TimingFunction::easeInEaseOut(),
            .from = from,
            .to = value});
}

void RecordingBarView::update(bool thinking, bool recording, bool canCancel)
{
    const bool thinkingChanged = thinking != m_isThinking;
    m_isThinking = thinking;
    m_isRecording = recording;
    const double duration = thinkingChanged ? kThinkingChange : kQuickChange;
    const double now = m_environment.now();
    transition(m_listening, LayerProperty::opacity, AnimatedValue::scalar(thinking ? 0 : 1), duration, now);
    transition(m_thinking, LayerProperty::opacity, AnimatedValue::scalar(thinking ? 1 : 0), duration, now);
    transition(m_dot, LayerProperty::colour, recording ? kRed : kDimWhite, duration, now);
    for (auto& bar : m_bars)
        transition(bar, LayerProperty::opacity, AnimatedValue::scalar(recording ? 1 : 0.5), duration, now);
    m_cancelHidden = !canCancel;
    if (thinking) {
        m_accessibilityLabel = "正在处理文字";
    } else if (recording) {
        m_accessibilityLabel = "正在录音";
        // Leaves before the level is reset, so an update during recording keeps the smoothed
        // level; the heights follow with the next `setLevel`.
        return;
    } else {
        m_accessibilityLabel = "正在准备麦克风";
    }
    m_smoothed = 0;
    applyLevel(m_running);
}

// The negated test also sends NaN to 0. Levels under 0.025 count as silence; above that the square
// root lifts quiet speech: 0.25 gives 0.5 × 1.35 = 0.675, and from about 0.55 on the result stays
// at 1.
double RecordingBarView::levelTarget(double x) noexcept
{
    if (!(x > 0))
        return 0;
    if (x > 1)
        return 1;
    if (x < 0.025)
        return 0;
    return std::min(std::sqrt(x) * 1.35, 1.0);
}

// Tallest at index 6 and falling off evenly to both sides: at amplitude 20 that bar is 24 high and
// the one with index 0 about 9.9.
double RecordingBarView::barHeight(std::size_t index, double amplitude) noexcept
{
    return (1 - std::abs(static_cast<double>(index) - 6) / 8.5) * amplitude + 4;
}

bool RecordingBarView::setLevel(float level)
{
    if (!m_running || !m_isRecording || m_isThinking)
        return false;
    const double target = levelTarget(static_cast<double>(level));
    // Quick to rise, slow to fall, counted per call rather than per second: two calls at target 1
    // take the level from 0 to 0.6 and 0.84, then one at target 0 brings it down to about 0.66.
    const double k = target > m_smoothed ? 0.6 : 0.22;
    m_smoothed += (target - m_smoothed) * k;
    return applyLevel(true);
}

bool RecordingBarView::applyLevel(bool animated)
{
    // The floor of 0.12 gives 2.4, the rest amplitude, so silence while recording looks like the
    // bars at rest.
    const double amplitude = m_isRecording ? std::max(m_smoothed, 0.12) * 20 : kRestAmplitude;
    const double now = m_environment.now();
    bool changed = false;
    for (std::size_t i = 0; i < kBars; ++i) {
        auto& bar = m_bars[i];
        const double h = barHeight(i, amplitude);
        // Read before the model is overwritten, since a level animation has to start from the
        // height on screen. The pulse is not in it: that acts on scaleY and is multiplied in when
        // drawing.
        const double current = bar.presentation(now).size[1];
        changed = changed || bar.model.size.v[1] != h;
        bar.model.size.v[1] = h;
        // Moves of 0.3 points or less go straight to the model; a level track still running is
        // then removed, as it would go on steering towards the old height.
        if (animated && std::abs(current - h) > 0.3) {
            bar.add("level",
                Track{.property = LayerProperty::height,
                    .timing = Timing{.begin = now, .duration = kLevelAnimation},
                    .function = TimingFunction::easeOut(),
                    .from = AnimatedValue::scalar(current),
                    .to = AnimatedValue::scalar(h)});
            changed = true;
        } else if (bar.has("level")) {
            bar.remove("level");
            changed = true;
        }
    }
    return changed;
}

void RecordingBarView::start()
{
    if (m_running)
        return;
    m_running = true;
    if (!m_environment.reduceMotion()) {
        // Begin times lie in the past for the later bars: index 6 starts 0.54 s before t0, so the
        // wave is already spread out in the first frame.
        const double t0 = m_environment.now();
        for (std::size_t i = 0; i < kBars; ++i) {
            // Each bar's cycle runs 0.09 s ahead of the one to its left: the pulse travels.
            m_bars[i].add("pulse",
                Track{.property = LayerProperty::scaleY,
                    .timing = Timing{.begin = t0 - 0.09 * static_cast<double>(i),
                        .duration = 0.62,
                        .repeatCount = Timing::kForever,
                        .autoreverses = true},
                    .function = TimingFunction::easeInEaseOut(),
                    .from = AnimatedValue::scalar(0.62),
                    .to = AnimatedValue::scalar(1.0)});
        }
    }
    applyLevel(false);
}

// Drops the bars' tracks, fades included, and only then sets the heights without animation.
// `m_isRecording` is left as it was, so the look itself changes through `update`.
void RecordingBarView::stop()
{
    m_running = false;
    m_smoothed = 0;
    for (auto& bar : m_bars)
        bar.removeAll();
    m_particles->reset();
    applyLevel(false);
}

// Tells whether the click hit a visible cross; that is true even when no `onCancel` is set.
bool RecordingBarView::click(Point point)
{
    if (m_cancelHidden || !kCancel.contains(point))
        return false;
    if (onCancel)
        onCancel();
    return true;
}

bool RecordingBarView::moving(double t) const
{
    if (m_listening.moving(t) || m_thinking.moving(t) || m_dot.moving(t))
        return true;
    for (const auto& bar : m_bars) {
        if (bar.moving(t))
            return true;
    }
    // A word that is fully transparent asks for no frames, even if its particles still move.
    return m_thinking.presentation(t).opacity > 0 && m_particles->moving(t);
}

// True while the word is invisible: then only the dot and the bars depend on time, and backdrop
// and cross can be kept between frames.
bool RecordingBarView::hasStillBackdrop(double t) const
{
    return m_thinking.presentation(t).opacity <= 0;
}

void RecordingBarView::renderBackdrop(cairo_t* cr) const
{
    const double w = kSize.width;
    const double h = kSize.height;
    cairo_save(cr);
    // Replaces what the target held with transparency, so a reused surface shows no earlier frame
    // outside the capsule's round corners.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    capsule(cr, 0, 0, w, h, 24);
    cairo_set_source_rgb(cr, kInk[0], kInk[1], kInk[2]);
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    // Inset by half the line width, so the one-point border lies wholly inside the capsule.
    capsule(cr, 0.5, 0.5, w - 1, h - 1, 23.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void RecordingBarView::renderCross(cairo_t* cr) const
{
    if (m_cancelHidden)
        return;
    // The cross: two white strokes of 13 points' size at medium weight, centred on the button.
    const double cx = kCancel.midX();
    const double cy = kCancel.y + kCancel.height / 2;
    const double arm = 4.5;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, cx - arm, cy - arm);
    cairo_line_to(cr, cx + arm, cy + arm);
    cairo_move_to(cr, cx + arm, cy - arm);
    cairo_line_to(cr, cx - arm, cy + arm);
    cairo_stroke(cr);
    cairo_restore(cr);
}

RecordingBarView::Look RecordingBarView::look(double t, double scale) const
{
    Look look;
    const auto dot = m_dot.presentation(t).colour;
    for (std::size_t i = 0; i < 4; ++i)
        look.dot[i] = byteOf(dot[i]);
    look.dot[4] = byteOf(m_listening.presentation(t).opacity);
    for (std::size_t i = 0; i < kBars; ++i) {
        const auto bar = m_bars[i].presentation(t);
        // `drawnHeight` returns points; multiplying by the scale and rounding again recovers its
        // whole pixel count despite floating-point error.
        look.heights[i] = static_cast<int>(std::lround(drawnHeight(bar.size[1] * bar.scaleY, scale) * scale));
        look.opacities[i] = byteOf(bar.opacity);
    }
    return look;
}

// Looks ahead in steps for the first frame whose pixel values differ from those at t; nothing if
// there is none within the horizon or the step is not positive. The particles are not examined, so
// it suits times when `hasStillBackdrop` holds, and a later `update` or `setLevel` makes the
// answer stale.
std::optional<double> RecordingBarView::nextChange(double t, double scale, double step, double horizon) const
{
    if (!(step > 0))
        return std::nullopt;
    // A fade of the dot, the bars or the whole changes some pixels nearly every frame.
    if (m_listening.moving(t) || m_thinking.moving(t) || m_dot.moving(t))
        return t + step;
    const auto now = look(t, scale);
    // The extra half step keeps rounding in the repeated sum from dropping the frame at the
    // horizon itself.
    for (double at = t + step; at <= t + horizon + step / 2; at += step) {
        if (look(at, scale) != now)
            return at;
    }
    return std::nullopt;
}

void RecordingBarView::renderListening(cairo_t* cr, double t) const
{
    const double listening = m_listening.presentation(t).opacity;
    if (listening <= 0)
        return;
    const double scale = deviceScale(cr);
    // The dot and the bars never overlap: at full opacity they go straight onto the
    // target, as a group composited at 1 would put them.
    const bool grouped = listening < 1;
    if (grouped)
        cairo_push_group(cr);
    const auto dot = m_dot.presentation(t).colour;
    cairo_set_source_rgba(cr, dot[0], dot[1], dot[2], dot[3]);
    cairo_arc(cr, kDot.x + kDot.width / 2, kDot.y + kDot.height / 2, kDot.width / 2, 0, 2 * M_PI);
    cairo_fill(cr);
    for (const auto& layer : m_bars) {
        const auto bar = layer.presentation(t);
        const double height = drawnHeight(bar.size[1] * bar.scaleY, scale);
        const double x = bar.position[0] - bar.size[0] / 2;
        const double y = bar.position[1] - height / 2;
        cairo_set_source_rgba(cr, 1, 1, 1, bar.opacity);
        // A bar one pixel high at a scale of 2 is 0.5 points, so its radius shrinks from 1.5 to
        // 0.25.
        capsule(cr, x, y, bar.size[0], height, std::min(bar.cornerRadius, std::min(bar.size[0], height) / 2));
        cairo_fill(cr);
    }
    if (grouped) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, listening);
    }
}

void RecordingBarView::renderMoving(cairo_t* cr, double t) const
{
    renderListening(cr, t);
}

void RecordingBarView::render(cairo_t* cr, double t) const
{
    // The dot, the bars and the cross lie inside the capsule and apart from each other:
    // they are drawn without its clip (a clip changes how cairo rasterises their edges), so
    // that the backdrop and the moving part drawn apart give these very pixels. Only the
    // particles reach the capsule's edge.
    renderBackdrop(cr);
    renderListening(cr, t);
    if (const double thinking = m_thinking.presentation(t).opacity; thinking > 0) {
        cairo_save(cr);
        capsule(cr, 0, 0, kSize.width, kSize.height, 24);
        cairo_clip(cr);
        m_particles->render(cr, t, thinking);
        cairo_restore(cr);
    }
    // Goes on top of the word: when the thinking look gives way, the cross can be back while dust
    // is still fading out.
    renderCross(cr);
}

} // namespace velmora

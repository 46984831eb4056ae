#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <cairo.h>

#include "animation/AnimatedLayer.h"
#include "app/overlays/ParticleWordLayer.h"
#include "system/ScreenGeometry.h"

namespace velmora {

// The recording bar's content, 164 × 48 pixels from its top-left corner: a dark capsule with a status
// dot and thirteen level bars that pulse and follow the microphone (preparing and
// recording), the "Thinking" particle word (processing) and a cancel cross. A pure model
// of every look, drawn at any time t by `render`; the window around it only paints it and
// passes clicks. UI thread.
class RecordingBarView {
public:
    static constexpr Size kSize{164, 48};
    static constexpr std::size_t kBars = 13;
    static constexpr Rect kDot{20.5, 20.5, 7, 7};
    static constexpr Rect kCancel{125, 9, 30, 30};
    static constexpr double kQuickChange = 0.15;
    static constexpr double kThinkingChange = 0.22;

    explicit RecordingBarView(AnimationEnvironment environment, double scale = 2);

    std::function<void()> onCancel;

    // Switches the look (cross-fading 0.22 s when thinking changes, else 0.15 s).
    void update(bool thinking, bool recording, bool canCancel);
    // Installs the pulse (none with reduced motion).
    void start();
    // Removes the pulse and resets the particle word.
    void stop();
    // One microphone level, 0 … 1; ignored unless running, recording and not thinking.
    // True when it changed how the bars move; a quiet level under the bars' floor, or one
    // ignored, changes nothing and needs no frame.
    bool setLevel(float level);
    // A click at `point` (the view's pixels): the cross cancels. True when it took it.
    bool click(Point point);

    // The smoothing target of a level: 0 below 0.025, else √x · 1.35 capped at 1.
    [[nodiscard]] static double levelTarget(double level) noexcept;
    // The height of bar `index` for an amplitude.
    [[nodiscard]] static double barHeight(std::size_t index, double amplitude) noexcept;

    void render(cairo_t* cr, double t) const;
    // While no particle shows (`hasStillBackdrop`), a frame is the backdrop (the capsule,
    // its border and the cross, which change only with the cross's visibility), drawn
    // once, with `renderMoving` (the dot and the bars) over it: the same pixels as `render`.
    [[nodiscard]] bool hasStillBackdrop(double t) const;
    void renderBackdropWithCross(cairo_t* cr) const
    {
        renderBackdrop(cr);
        renderCross(cr);
    }
    void renderMoving(cairo_t* cr, double t) const;
    [[nodiscard]] bool moving(double t) const;

    // What the moving part shows at t, to the pixel at `scale` device pixels a point: the
    // dot's colour, the listening opacity, and each bar's drawn height (whole device pixels:
    // `render` draws them so) and opacity. Two times with equal looks draw the same pixels.
    struct Look {
        std::array<int, 5> dot{};
        std::array<int, kBars> heights{};
        std::array<int, kBars> opacities{};
        bool operator==(const Look&) const = default;
    };
    [[nodiscard]] Look look(double t, double scale) const;
    // The first of the times t + step, t + 2·step … up to t + horizon whose look differs from
    // t's; nothing when none does. A window drawing on the display's frames needs a frame then
    // and none before: a pulse of a few pixels changes a bar's height a few times a second.
    [[nodiscard]] std::optional<double> nextChange(double t, double scale, double step, double horizon) const;

    [[nodiscard]] bool running() const noexcept { return m_running; }
    [[nodiscard]] bool isThinking() const noexcept { return m_isThinking; }
    [[nodiscard]] bool isRecording() const noexcept { return m_isRecording; }
    [[nodiscard]] bool cancelHidden() const noexcept { return m_cancelHidden; }
    [[nodiscard]] double smoothed() const noexcept { return m_smoothed; }
    [[nodiscard]] const std::string& accessibilityLabel() const noexcept { return m_accessibilityLabel; }
    [[nodiscard]] const AnimatedLayer& listening() const noexcept { return m_listening; }
    [[nodiscard]] const AnimatedLayer& thinking() const noexcept { return m_thinking; }
    [[nodiscard]] const AnimatedLayer& dot() const noexcept { return m_dot; }
    [[nodiscard]] const std::array<AnimatedLayer, kBars>& bars() const noexcept { return m_bars; }
    [[nodiscard]] const std::shared_ptr<ParticleWordLayer>& particles() const noexcept { return m_particles; }

private:
    // True when a bar's height or its level animation changed.
    bool applyLevel(bool animated);
    void renderBackdrop(cairo_t* cr) const;
    void renderCross(cairo_t* cr) const;
    void renderListening(cairo_t* cr, double t) const;
    void transition(AnimatedLayer& layer, LayerProperty property, AnimatedValue value, double duration, double now);

    AnimationEnvironment m_environment;
    AnimatedLayer m_listening;
    AnimatedLayer m_thinking;
    AnimatedLayer m_dot;
    std::array<AnimatedLayer, kBars> m_bars;
    std::shared_ptr<ParticleWordLayer> m_particles;
    bool m_running = false;
    bool m_isThinking = false;
    bool m_isRecording = false;
    bool m_cancelHidden = false;
    double m_smoothed = 0;
    std::string m_accessibilityLabel;
};

} // namespace velmora

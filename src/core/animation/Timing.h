#pragma once

#include <limits>
#include <optional>

namespace velmora {

// A cubic Bézier easing from (0, 0) to (1, 1) through two control points, as animation
// timing curves are written. A plain value; any thread.
class TimingFunction {
public:
    constexpr TimingFunction(double x1, double y1, double x2, double y2) noexcept
        : m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2)
    {
    }

    [[nodiscard]] static constexpr TimingFunction linear() noexcept { return {0, 0, 1, 1}; }
    [[nodiscard]] static constexpr TimingFunction easeIn() noexcept { return {0.42, 0, 1, 1}; }
    [[nodiscard]] static constexpr TimingFunction easeOut() noexcept { return {0, 0, 0.58, 1}; }
    [[nodiscard]] static constexpr TimingFunction easeInEaseOut() noexcept { return {0.42, 0, 0.58, 1}; }

    // The eased progress at `x` in 0 … 1 (clamped): the curve's y where its x equals `x`.
    [[nodiscard]] double operator()(double x) const noexcept;

    bool operator==(const TimingFunction&) const = default;

private:
    double m_x1, m_y1, m_x2, m_y2;
};

// What an animation shows outside its active time.
enum class Fill {
    removed, // nothing: the model value shows
    forwards, // its last value after the end
    backwards, // its first value before the begin
    both,
};

// When an animation runs: an absolute begin time on the monotonic clock (seconds), the
// length of one pass, how many passes (infinity: for ever), whether each pass plays back
// again, and the fill.
struct Timing {
    static constexpr double kForever = std::numeric_limits<double>::infinity();

    double begin = 0;
    double duration = 0;
    double repeatCount = 1;
    bool autoreverses = false;
    Fill fill = Fill::removed;

    // The time from the begin to the end of the last pass; infinite when repeated for ever.
    [[nodiscard]] double activeDuration() const noexcept;
    [[nodiscard]] double end() const noexcept { return begin + activeDuration(); }
    // The progress through the current pass at `t`, 0 … 1 before easing (an auto-reversing
    // pass runs back from 1 to 0 in its second half); nothing when the animation does not
    // apply at `t` (before the begin or after the end without the matching fill). A zero
    // duration jumps straight to the end.
    [[nodiscard]] std::optional<double> fraction(double t) const noexcept { return fraction(t, fill); }
    // The same with another fill: tracks inside a group hold their ends for the group.
    [[nodiscard]] std::optional<double> fraction(double t, Fill withFill) const noexcept;
    // Whether the animated value still changes at `t`: inside the active time.
    [[nodiscard]] bool moving(double t) const noexcept { return t >= begin && t < end(); }
};

} // namespace velmora

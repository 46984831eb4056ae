#include "animation/Timing.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

double bezier(double a, double b, double s) noexcept
{
    // One coordinate of the cubic with end points 0 and 1 and control values a and b.
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}

double bezierSlope(double a, double b, double s) noexcept
{
    const double u = 1 - s;
    return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}

} // namespace

double TimingFunction::operator()(double x) const noexcept
{
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 1;
    if (m_x1 == m_y1 && m_x2 == m_y2)
        return x;
    // Newton steps from x itself; the x-curve is monotonic for control x in 0 … 1, so a
    // bisection finishes what Newton cannot (flat slopes near the ends).
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(m_x1, m_x2, s) - x;
        if (std::abs(error) < 1e-9)
            return bezier(m_y1, m_y2, s);
        const double slope = bezierSlope(m_x1, m_x2, s);
        if (std::abs(slope) < 1e-6)
            break;
        s -= error / slope;
    }
    double low = 0;
    double high = 1;
    s = x;
    for (int i = 0; i < 60; ++i) {
        const double value = bezier(m_x1, m_x2, s);
        if (std::abs(value - x) < 1e-12)
            break;
        (value < x ? low : high) = s;
        s = (low + high) / 2;
    }
    return bezier(m_y1, m_y2, s);
}

double Timing::activeDuration() const noexcept
{
    if (std::isinf(repeatCount))
        return kForever;
    return std::max(duration, 0.0) * std::max(repeatCount, 0.0) * (autoreverses ? 2 : 1);
}

std::optional<double> Timing::fraction(double t, Fill withFill) const noexcept
{
    const bool fillsBefore = withFill == Fill::backwards || withFill == Fill::both;
    const bool fillsAfter = withFill == Fill::forwards || withFill == Fill::both;
    if (t < begin)
        return fillsBefore ? std::optional{0.0} : std::nullopt;
    const double active = activeDuration();
    if (t - begin >= active) {
        if (!fillsAfter)
            return std::nullopt;
        // A whole number of passes ends where the last pass ends: at its start when it
        // plays back, else at 1. A fractional repeat count stops inside its last pass.
        if (duration <= 0)
            return autoreverses ? 0.0 : 1.0;
        const double passes = std::max(repeatCount, 0.0);
        const double partial = passes - std::floor(passes);
        if (partial == 0)
            return autoreverses ? 0.0 : 1.0;
        return autoreverses ? std::optional{1.0 - partial} : std::optional{partial};
    }
    const double local = t - begin;
    // Inside the first pass (or cycle) the remainder is the time itself: fmod is a cost
    // every animated value pays every frame.
    if (!autoreverses)
        return (local < duration ? local : std::fmod(local, duration)) / duration;
    const double cycle = local < 2 * duration ? local : std::fmod(local, 2 * duration);
    return cycle < duration ? cycle / duration : 1 - (cycle - duration) / duration;
}

} // namespace velmora

/*
 * Models waiting progress as a capped linear part plus an exponential approach, and inverts that
 * curve by bisection. `ProcessingTimes` reduces recent durations to a median that can serve as the
 * curve's expected time. `finishTime` inverts the closing ease-out directly and uses no instance
 * state.
 */
#include "voice/ProcessingProgress.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double kLinearRate = 0.006;
constexpr double kLinearCap = 0.07;
constexpr double kExponentialShare = 0.9;
constexpr double kTimeConstantShare = 0.6;
constexpr int kBisections = 50;

} // namespace

ProcessingProgress::ProcessingProgress(double expected)
    : m_expected(expected >= kMinimumExpected ? expected : kMinimumExpected) // NaN fails the test too
{
}

double ProcessingProgress::progress(double seconds) const noexcept
{
    const double t = seconds > 0 ? seconds : 0;
    // With 1.8 s expected the time constant is 1.08 s, so at 1.08 s this gives 0.0065 + 0.569,
    // about 0.575.
    const double value = std::min(kLinearRate * t, kLinearCap)
        + kExponentialShare * (1 - std::exp(-t / (kTimeConstantShare * m_expected)));
    return std::min(value, kCeiling);
}

std::optional<double> ProcessingProgress::time(double progress) const noexcept
{
    if (!(progress > 0))
        return 0.0;
    if (progress > kCeiling)
        return std::nullopt;
    // The linear part is at its cap long before the horizon. A long expected time can still fall
    // short: 100 s reaches only about 0.85, so 0.9 has no answer.
    const double reached
        = kLinearCap + kExponentialShare * (1 - std::exp(-kHorizon / (kTimeConstantShare * m_expected)));
    if (reached < kCeiling && progress > reached)
        return std::nullopt;
    double low = 0;
    double high = kHorizon;
    for (int step = 0; step < kBisections; ++step) {
        const double middle = (low + high) / 2;
        if (progress > this->progress(middle))
            low = middle;
        else
            high = middle;
    }
    // `high` stays on the side where the curve has reached `progress`.
    return high;
}

double ProcessingProgress::finishTime(double from, double to) noexcept
{
    if (from >= 1)
        return 0;
    double share = (to - from) / (1 - from);
    if (!(share >= 0)) // negative, or not a number
        return 0;
    share = std::min(share, 1.0);
    // Inverts 1 - (1 - u)^3: from 0.5 to 0.9375 the share is 0.875, the cube root 0.5 and the time
    // 0.16 s.
    return kFinishDuration * (1 - std::cbrt(1 - share));
}

void ProcessingTimes::record(double seconds)
{
    if (!std::isfinite(seconds) || !(seconds > 0.05 && seconds < 60))
        return;
    m_recent.push_back(seconds);
    if (m_recent.size() > kKept)
        m_recent.erase(m_recent.begin());
}

double ProcessingTimes::expected() const
{
    if (m_recent.empty())
        return kFallback;
    // Sorts a copy, because `record` relies on `m_recent` staying in order of age.
    auto sorted = m_recent;
    std::sort(sorted.begin(), sorted.end());
    const auto middle = sorted.size() / 2;
    const double median = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    return std::clamp(median, 0.6, 6.0);
}

} // namespace velmora

#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace velmora {

// The progress the recording bar shows while the service turns a recording into text: a
// curve that rises with the expected processing time and never passes `kCeiling` before
// the text arrives, then a short cubic ease-out to full. All times are seconds. A plain
// value; any thread.
class ProcessingProgress {
public:
    static constexpr double kCeiling = 0.97;
    static constexpr double kFinishDuration = 0.32;
    static constexpr double kMinimumExpected = 0.3;
    static constexpr double kHorizon = 120; // beyond it the curve is not inverted

    // An expected time below 0.3 s, or one that is not a number, becomes 0.3 s.
    explicit ProcessingProgress(double expected);

    [[nodiscard]] double expected() const noexcept { return m_expected; }

    // The progress, 0 to 0.97, `seconds` after processing began; a negative time (or one
    // that is not a number) counts as 0.
    [[nodiscard]] double progress(double seconds) const noexcept;
    // When the curve reaches `progress`: 0 for a value not above 0; nothing above the
    // ceiling or when the curve does not reach it within 120 s. Found by 50 halvings of
    // 0 to 120 s, so the answer is exact to about 1e-13 s.
    [[nodiscard]] std::optional<double> time(double progress) const noexcept;

    // The moment within the finishing run, which eases from `from` to 1 in 0.32 s, at which
    // it reaches `to`: 0 when `from` is already 1 or more, or `to` lies below `from`; 0.32
    // at or above 1.
    [[nodiscard]] static double finishTime(double from, double to) noexcept;

    bool operator==(const ProcessingProgress&) const = default;

private:
    double m_expected;
};

// The latest plausible processing durations, which set how fast the next curve rises.
class ProcessingTimes {
public:
    static constexpr double kFallback = 1.8;
    static constexpr std::size_t kKept = 5;

    // Keeps a finite duration strictly between 0.05 s and 60 s; only the latest 5 stay.
    void record(double seconds);
    // The median of the kept durations clamped into 0.6 to 6 s; 1.8 s before any.
    [[nodiscard]] double expected() const;
    [[nodiscard]] const std::vector<double>& recent() const noexcept { return m_recent; }

    bool operator==(const ProcessingTimes&) const = default;

private:
    std::vector<double> m_recent; // oldest first
};

} // namespace velmora

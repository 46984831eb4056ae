/*
 * Checks the arithmetic of a progress value for work whose length is only estimated.
 * ProcessingProgress turns elapsed seconds into a fraction that rises quickly and flattens below a
 * ceiling; time() inverts it, and finishTime gives the length of a closing run. ProcessingTimes
 * collects measured durations and derives an expected one from them.
 */
#include "voice/ProcessingProgress.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(ProcessingProgressTest, RaisesAnExpectedTimeBelowTheMinimum)
{
    EXPECT_EQ(ProcessingProgress{0.1}.expected(), 0.3);
    EXPECT_EQ(ProcessingProgress{-5}.expected(), 0.3);
    // NaN compares false with everything, so a plain test for "less than the minimum" would let it
    // through.
    EXPECT_EQ(ProcessingProgress{kNaN}.expected(), 0.3);
    EXPECT_EQ(ProcessingProgress{0.3}.expected(), 0.3);
    EXPECT_EQ(ProcessingProgress{1.8}.expected(), 1.8);
    // Both are raised to 0.3 on construction, and equality sees only the raised value.
    EXPECT_EQ(ProcessingProgress{0.1}, ProcessingProgress{0.2});
}

TEST(ProcessingProgressTest, CurveStartsAtZeroAndStaysUnderTheCeiling)
{
    // The figures fit min(0.006 * t, 0.07) + 0.9 * (1 - e^(-t / (0.6 * expected))). With 1.8 s
    // expected the time constant is 1.08 s, and the two parts together approach 0.07 + 0.9 = 0.97.
    const ProcessingProgress curve{1.8};
    const struct {
        double seconds;
        double progress;
    } cases[] = {
        {0, 0},
        {-3, 0},
        {kNaN, 0},
        {1.8, 0.7408}, // 0.0108 + 0.9 * (1 - e^(-1/0.6))
        {1.08, 0.5754}, // one time constant: 0.00648 + 0.9 * (1 - 1/e)
        {20, 0.97}, // 0.07 + 0.9 * (1 - tiny) is clipped
        {1e9, 0.97},
        {kInfinity, 0.97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_NEAR(curve.progress(c.seconds), c.progress, 5e-4);
        EXPECT_LE(curve.progress(c.seconds), ProcessingProgress::kCeiling);
    }
}

TEST(ProcessingProgressTest, TimeInvertsTheCurve)
{
    // nullopt stands for a progress the curve does not reach within 120 s. With 6 s expected, 0.96
    // is met at 16.2 s, as 0.07 + 0.9 * (1 - e^-4.5), but 0.97 is only approached.
    const struct {
        const char* why;
        double expected;
        double progress;
        std::optional<double> seconds;
    } cases[] = {
        {"half way", 1.8, 0.5, 0.862},
        {"nearly there", 1.8, 0.9, 3.93},
        {"zero", 1.8, 0, 0.0},
        {"negative", 1.8, -0.2, 0.0},
        {"not a number", 1.8, kNaN, 0.0},
        {"above the ceiling", 1.8, 0.971, std::nullopt},
        {"a slow curve nearly at its top", 6, 0.96, 16.2},
        {"a slow curve never reaches the ceiling within 120 s", 6, 0.97, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto seconds = ProcessingProgress{c.expected}.time(c.progress);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 0.01);
        }
    }
}

TEST(ProcessingProgressTest, TimeAndProgressAgreeAlongTheCurve)
{
    for (const double expected : {0.3, 1.8, 6.0}) {
        const ProcessingProgress curve{expected};
        for (double p = 0.05; p < 0.96; p += 0.05) {
            SCOPED_TRACE(::testing::Message() << "expected " << expected << ", progress " << p);
            const auto seconds = curve.time(p);
            ASSERT_TRUE(seconds);
            // With 0.3 s expected the curve first climbs by about 5 per second (0.9 / 0.18), so
            // this match needs a time exact to about 2e-10 s.
            EXPECT_NEAR(curve.progress(*seconds), p, 1e-9);
        }
    }
}

TEST(ProcessingProgressTest, FinishTimeFollowsTheCubicEaseOut)
{
    // With r = (to - from) / (1 - from), and `to` cut at 1, the time is 0.32 * (1 - cbrt(1 - r)).
    // A move that does not go up, a start at or beyond 1, or NaN takes no time.
    const struct {
        double from;
        double to;
        double seconds;
    } cases[] = {
        {0.5, 0.5, 0},
        {0.5, 1, 0.32},
        {0.5, 0.75, 0.066}, // r = 0.5: 0.32 * (1 - cbrt(0.5))
        {0.5, 0.2, 0}, // below the start
        {0.5, 1.5, 0.32}, // beyond full
        {1, 0.5, 0},
        {1, 2, 0},
        {1.2, 1.5, 0},
        {0.5, kNaN, 0},
        {kNaN, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        EXPECT_NEAR(ProcessingProgress::finishTime(c.from, c.to), c.seconds, 5e-4);
    }
}

TEST(ProcessingTimesTest, KeepsOnlyPlausibleDurations)
{
    ProcessingTimes times;
    // 0.05 and 60 are themselves refused: the range is open at both ends.
    for (const double seconds : {0.05, 60.0, 0.0, -1.0, kNaN, kInfinity, 75.0})
        times.record(seconds);
    EXPECT_TRUE(times.recent().empty());
    times.record(0.051);
    times.record(59.9);
    EXPECT_EQ(times.recent(), (std::vector<double>{0.051, 59.9}));
}

TEST(ProcessingTimesTest, KeepsTheLatestFive)
{
    ProcessingTimes times;
    for (const double seconds : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
        times.record(seconds);
    EXPECT_EQ(times.recent(), (std::vector<double>{2.0, 3.0, 4.0, 5.0, 6.0}));
}

TEST(ProcessingTimesTest, ExpectsTheClampedMedian)
{
    // The median is held between 0.6 and 6. In the last case the first 0.2 is pushed out, leaving
    // 0.2, 0.2, 5, 5, 5 with 5 in the middle; all six would have given 2.6.
    const struct {
        const char* why;
        std::vector<double> recorded;
        double expected;
    } cases[] = {
        {"nothing recorded", {}, 1.8},
        {"fast, clamped up", {0.2, 0.3, 0.4}, 0.6},
        {"even count: mean of the middle two", {2, 4}, 3},
        {"slow, clamped down", {10, 20, 30}, 6},
        {"an implausible duration is not kept", {1, 2, 3, 100}, 2},
        {"unsorted input", {5, 1, 4, 2, 3}, 3},
        {"the oldest falls out", {0.2, 0.2, 0.2, 5, 5, 5}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ProcessingTimes times;
        for (const auto seconds : c.recorded)
            times.record(seconds);
        EXPECT_DOUBLE_EQ(times.expected(), c.expected);
    }
}

} // namespace
} // namespace velmora

/*
 * Checks the animation arithmetic against values worked out by hand, from the bottom up: time to
 * fraction, fraction through an easing curve, then whole tracks and groups laid over a layer's
 * model. Times are passed in as plain numbers and no clock is read, so the results do not depend
 * on how fast the test runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "animation/AnimatedLayer.h"
#include "animation/Timing.h"

namespace velmora {
namespace {

// An empty fraction means the animation does not apply at that time, which differs from 0.0, where
// it applies its first value.
TEST(TimingTest, FractionOverTimeByBeginFillReverseAndRepeat)
{
    // The begin counts as inside and the end as outside. Auto-reverse doubles a pass: with
    // duration 2, time 3 is 1 into the way back, so 0.5. The endless case has cycles of 1.24, and
    // 0.31 is left after 1000 of them, half of 0.62. With begin -0.09, time 0.22 is also 0.31 into
    // the pass. A repeat count of 1.5 ends at time 3 in mid-pass, and the fill holds 0.5.
    const struct {
        const char* why;
        Timing timing;
        double t;
        std::optional<double> fraction;
    } cases[] = {
        {"before the begin without fill: not applied", {.begin = 10, .duration = 2}, 9.9, std::nullopt},
        {"before the begin, filled backwards: the first value", {.begin = 10, .duration = 2, .fill = Fill::backwards},
            9, 0.0},
        {"before the begin, forwards fill does not reach back", {.begin = 10, .duration = 2, .fill = Fill::forwards}, 9,
            std::nullopt},
        {"at the begin", {.begin = 10, .duration = 2}, 10, 0.0},
        {"halfway", {.begin = 10, .duration = 2}, 11, 0.5},
        {"at the end without fill: removed", {.begin = 10, .duration = 2}, 12, std::nullopt},
        {"after the end, filled forwards: the last value", {.begin = 10, .duration = 2, .fill = Fill::forwards}, 50,
            1.0},
        {"after the end, filled both", {.begin = 10, .duration = 2, .fill = Fill::both}, 50, 1.0},
        {"auto-reverse plays back in the second half", {.begin = 0, .duration = 2, .autoreverses = true}, 3, 0.5},
        {"auto-reverse ends where it started",
            {.begin = 0, .duration = 2, .autoreverses = true, .fill = Fill::forwards}, 4, 0.0},
        {"second pass of a repeat", {.begin = 0, .duration = 2, .repeatCount = 3}, 5, 0.5},
        {"after three passes: removed", {.begin = 0, .duration = 2, .repeatCount = 3}, 6, std::nullopt},
        {"half a pass more stops in the middle",
            {.begin = 0, .duration = 2, .repeatCount = 1.5, .fill = Fill::forwards}, 9, 0.5},
        {"for ever, long after", {.begin = 0, .duration = 0.62, .repeatCount = Timing::kForever, .autoreverses = true},
            1000 * 1.24 + 0.31, 0.5},
        {"a begin in the past is a cycle already under way",
            {.begin = -0.09, .duration = 0.62, .repeatCount = Timing::kForever}, 0.22, 0.5},
        {"zero duration jumps to the end", {.begin = 1, .duration = 0, .fill = Fill::forwards}, 1, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto fraction = c.timing.fraction(c.t);
        // Stops the test on a mismatch, so the expected value is read below only when both sides
        // have one.
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value());
        if (fraction) {
            EXPECT_NEAR(*fraction, *c.fraction, 1e-9);
        }
    }
}

TEST(TimingTest, MovingOnlyInsideTheActiveTime)
{
    // Active from 1 up to but not including 3. The fill applies a value outside that span too, but
    // a held value does not count as moving.
    const Timing once{.begin = 1, .duration = 2, .fill = Fill::both};
    EXPECT_FALSE(once.moving(0.99));
    EXPECT_TRUE(once.moving(1));
    EXPECT_TRUE(once.moving(2.99));
    EXPECT_FALSE(once.moving(3)); // held by the fill, but no longer changing
    const Timing forever{.begin = 0, .duration = 1, .repeatCount = Timing::kForever};
    EXPECT_TRUE(forever.moving(1e6));
}

TEST(TimingFunctionTest, EasingCurves)
{
    // Input and output both run from 0 to 1. The expected values are rounded to four decimals,
    // which is why the tolerance below is wider than in the other tests.
    const struct {
        const char* why;
        TimingFunction function;
        double x;
        double y;
    } cases[] = {
        {"linear is the identity", TimingFunction::linear(), 0.3, 0.3},
        {"ends are fixed", TimingFunction::easeInEaseOut(), 0, 0},
        {"ends are fixed", TimingFunction::easeInEaseOut(), 1, 1},
        {"beyond the ends: clamped", TimingFunction::easeOut(), 1.7, 1},
        {"before the start: clamped", TimingFunction::easeIn(), -0.5, 0},
        {"ease-in-ease-out is symmetric", TimingFunction::easeInEaseOut(), 0.5, 0.5},
        {"ease-out is ahead early", TimingFunction::easeOut(), 0.25, 0.3781},
        {"ease-in lags early", TimingFunction::easeIn(), 0.25, 0.0934},
        {"the particles' path curve is far ahead early", TimingFunction(0.2, 0.7, 0.3, 1.0), 0.2, 0.5857},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_NEAR(c.function(c.x), c.y, 5e-4);
    }
    // Monotonic: an easing never runs backwards.
    const TimingFunction steep{0.2, 0.7, 0.3, 1.0};
    // The curve's value at 0, so the first step is checked too. The slack of 1e-12 allows for
    // rounding only.
    double last = 0;
    for (int i = 1; i <= 1000; ++i) {
        const double y = steep(i / 1000.0);
        EXPECT_GE(y, last - 1e-12);
        last = y;
    }
}

// The tracks pile up on one layer, so each check also depends on the tracks added before it.
TEST(AnimatedLayerTest, BasicKeyFrameAndPathTracksOverTheModel)
{
    AnimatedLayer layer;
    layer.model.opacity = 0.25;
    layer.model.position = AnimatedValue::pair(10, 20);

    // With no `from`, the track starts at the model's 0.25; halfway to 1 is 0.25 + 0.75 * 0.5 =
    // 0.625.
    layer.add("fade",
        Track{
            .property = LayerProperty::opacity, .timing = {.begin = 0, .duration = 1}, .to = AnimatedValue::scalar(1)});
    EXPECT_NEAR(layer.presentation(0.5).opacity, 0.625, 1e-9) << "from the model value to `to`";

    // Time 1 is half of 2, so half of (4, -2) is added to (10, 20), giving (12, 19).
    layer.add("drift",
        Track{.property = LayerProperty::position,
            .timing = {.begin = 0, .duration = 2},
            .by = AnimatedValue::pair(4, -2)});
    EXPECT_NEAR(layer.presentation(1).position[0], 12, 1e-9) << "`by` runs from the model value";
    EXPECT_NEAR(layer.presentation(1).position[1], 19, 1e-9);

    // Time 1 of 4 is fraction 0.25, halfway through the first segment from 0 to 100, so 50. Time 3
    // is 0.75, halfway from 100 to 110, so 105.
    layer.add("front",
        Track{.property = LayerProperty::positionX,
            .timing = {.begin = 0, .duration = 4},
            .kind = Track::Kind::keyFrames,
            .values = {AnimatedValue::scalar(0), AnimatedValue::scalar(100), AnimatedValue::scalar(110)},
            .keyTimes = {0, 0.5, 1}});
    EXPECT_NEAR(layer.presentation(1).position[0], 50, 1e-9) << "the later track wins the x; the drift keeps the y";
    EXPECT_NEAR(layer.presentation(1).position[1], 19, 1e-9);
    EXPECT_NEAR(layer.presentation(3).position[0], 105, 1e-9);

    // Begins at 10, after the other tracks have ended. At the middle of the curve the points weigh
    // 0.25, 0.5 and 0.25, so x is 2.5 + 2.5 = 5 and y is 0.5 * 10 = 5. The points are absolute:
    // the model's (10, 20) is not added.
    layer.add("fly",
        Track{.property = LayerProperty::position,
            .timing = {.begin = 10, .duration = 1},
            .kind = Track::Kind::path,
            .path = {{{0, 0}, {5, 10}, {10, 0}}}});
    EXPECT_NEAR(layer.presentation(10.5).position[0], 5, 1e-9);
    EXPECT_NEAR(layer.presentation(10.5).position[1], 5, 1e-9) << "a quadratic through its control point's pull";

    // Time 20 is past the last end, 11, and no track has a fill, so the model shows again.
    EXPECT_NEAR(layer.presentation(20).opacity, 0.25, 1e-9) << "everything removed after its end";
    EXPECT_NEAR(layer.presentation(20).position[0], 10, 1e-9);
}

TEST(AnimatedLayerTest, AKeyIsReplacedAndRemoved)
{
    AnimatedLayer layer;
    layer.add("k",
        Track{.property = LayerProperty::opacity,
            .timing = {.begin = 0, .duration = 1, .fill = Fill::forwards},
            .to = AnimatedValue::scalar(0)});
    layer.add("k",
        Track{.property = LayerProperty::opacity,
            .timing = {.begin = 0, .duration = 1, .fill = Fill::forwards},
            .to = AnimatedValue::scalar(0.5)});
    EXPECT_NEAR(layer.presentation(5).opacity, 0.5, 1e-9);
    layer.remove("k");
    EXPECT_FALSE(layer.has("k"));
    // Both tracks fill forwards, so a first one still stored under the key would now show its 0.
    // Getting the model's default 1 proves that it was replaced, not covered.
    EXPECT_NEAR(layer.presentation(5).opacity, 1, 1e-9);
}

TEST(AnimatedLayerTest, AGroupRunsItsTracksOnItsOwnTimeAndHoldsTheirEnds)
{
    AnimatedLayer layer;
    layer.model.opacity = 0;
    // The tracks' begin of 0 counts from the group's begin, so they start at 5 on the layer's
    // time. They have no fill of their own; the group's fill holds their last values.
    TrackGroup group{.timing = {.begin = 5, .duration = 2, .fill = Fill::forwards}};
    group.tracks.push_back(Track{.property = LayerProperty::opacity,
        .timing = {.begin = 0, .duration = 2},
        .kind = Track::Kind::keyFrames,
        .values = {AnimatedValue::scalar(0.55), AnimatedValue::scalar(0.8), AnimatedValue::scalar(1)},
        .keyTimes = {0, 0.3, 1}});
    group.tracks.push_back(Track{.property = LayerProperty::size,
        .timing = {.begin = 0, .duration = 2},
        .from = AnimatedValue::pair(3, 3),
        .to = AnimatedValue::pair(1, 1)});
    layer.add("fly", group);

    EXPECT_EQ(layer.presentation(4.9).opacity, 0) << "invisible before the group begins";
    // 0.3 into the group is fraction 0.15 of 2, halfway to the key time 0.3, so opacity is halfway
    // from 0.55 to 0.8.
    EXPECT_NEAR(layer.presentation(5.3).opacity, 0.55 + 0.25 * 0.5, 1e-9);
    EXPECT_NEAR(layer.presentation(6).size[0], 2, 1e-9);
    EXPECT_EQ(layer.presentation(100).opacity, 1) << "held at the end by the group's fill";
    EXPECT_EQ(layer.presentation(100).size[0], 1);
    // The group ends at 5 + 2 = 7, and from then on it is held but no longer moving.
    EXPECT_TRUE(layer.moving(6.9));
    EXPECT_FALSE(layer.moving(7));
}

} // namespace
} // namespace velmora

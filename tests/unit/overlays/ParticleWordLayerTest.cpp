/*
 * Checks the particle word layer with a fake clock, a hand-run executor and a random generator of
 * fixed seed, so that its random sequence repeats from run to run. A test makes a layer, calls
 * begin, finish or reset, and then asks the sublayers for their presentation at a chosen time.
 * Such a question needs no movement of the clock, so checks can look ahead of it. Completions do
 * need it: they are counted after advance has run the queued steps and moved the time. The last
 * two tests draw frames with cairo and examine the pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "app/overlays/ParticleWordLayer.h"
#include "support/FakeClock.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

Duration seconds(double value)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>{value});
}

// advance is public because CompletionRules calls it through a Particles reference from a class
// derived from this one, where protected access would be refused. gtest builds a new fixture for
// each test, so the clock, the seed and reduceMotion start afresh.
class Particles : public ::testing::Test {
public:
    // Lets the deferred steps start, then lets time pass.
    void advance(Duration by)
    {
        ui.runUntilIdle();
        clock.advance(by);
    }

protected:
    ManualExecutor ui;
    // Declared after ui, which its callback drains: members are destroyed in reverse order, so the
    // executor outlives the clock.
    FakeClock clock{0, [this] { ui.runUntilIdle(); }};
    std::mt19937 generator{7};
    bool reduceMotion = false;

    // The lambdas hold this and the clock is passed by address, so a layer made from it must not
    // outlive the fixture.
    AnimationEnvironment environment()
    {
        return AnimationEnvironment{.ui = ui.executor(),
            .clock = &clock,
            .random =
                [this] {
                    return std::uniform_real_distribution<double>{0, 1}(generator);
                },
            .reduceMotion = [this] { return reduceMotion; }};
    }

    std::shared_ptr<ParticleWordLayer> make(Size size = {164, 48})
    {
        return ParticleWordLayer::create(size, 2, environment());
    }
    [[nodiscard]] double now() const { return std::chrono::duration<double>(clock.now()).count(); }

    void SetUp() override { clock.advance(10s); } // a clock well past zero, as in the application
    void TearDown() override { ui.runUntilIdle(); }
};

TEST_F(Particles, TheWordIsSampledIntoTargetsInsideTheBox)
{
    const auto layer = make();
    const auto& particles = layer->particles();
    ASSERT_GT(particles.size(), 100U) << "\"Thinking\" covers hundreds of 1.4-point cells";
    double minY = 48;
    double maxY = 0;
    for (const auto& p : particles) {
        EXPECT_GE(p.target.x, layer->minX());
        EXPECT_LE(p.target.x, layer->minX() + layer->span());
        minY = std::min(minY, p.target.y);
        maxY = std::max(maxY, p.target.y);
        EXPECT_GE(p.to, p.from);
        EXPECT_LE(p.to, 1.0);
    }
    // At most 72 % of the width and 46 % of the height as font size: the word stays clear of the edges.
    EXPECT_GT(layer->minX(), 164 * 0.1);
    // The margins are looser than the font limits: a centred word of 72 % would leave 14 % free on
    // either side, about 23 points of 164, and 10 %, 16.4 points, is asked for.
    EXPECT_LT(layer->minX() + layer->span(), 164 * 0.9);
    EXPECT_GT(minY, 48 * 0.15);
    EXPECT_LT(maxY, 48 * 0.85);
    EXPECT_LT(particles.front().target.y, particles.back().target.y) << "top row first";
    EXPECT_DOUBLE_EQ(layer->band(), 0.11 * 164);
}

// Without particles, minX and span fall back to 0 and 1, and the completion must still come
// although nothing lands.
TEST_F(Particles, AnEmptyBitmapGivesNoParticlesButTheRestStillRuns)
{
    const auto layer = make({0, 0});
    EXPECT_TRUE(layer->particles().empty());
    EXPECT_EQ(layer->minX(), 0);
    EXPECT_EQ(layer->span(), 1);
    layer->begin(1);
    int completions = 0;
    layer->finish([&] { ++completions; });
    advance(1s);
    EXPECT_EQ(completions, 1);
}

TEST_F(Particles, ParticlesAreInvisibleBeforeTheirFlightAndAtTheirTargetsAfterIt)
{
    const auto layer = make();
    const double began = now();
    for (const auto& p : layer->particles())
        EXPECT_EQ(p.layer.presentation(began + 5).opacity, 0) << "idle: nothing shown";
    layer->begin(2);
    const auto& curve = layer->curve();
    int flying = 0;
    for (const auto& p : layer->particles()) {
        // curve.time turns a progress into seconds after begin, or gives nothing when processing
        // alone never reaches it. A flight needs both ends, so a particle whose to lies beyond the
        // ceiling does not start at all.
        const auto t0 = curve.time(p.from);
        const auto t1 = curve.time(p.to);
        if (!t0 || !t1) {
            EXPECT_FALSE(p.layer.has("fly")) << "beyond the ceiling it waits for the finish";
            EXPECT_EQ(p.layer.presentation(began + 1000).opacity, 0);
            continue;
        }
        ++flying;
        EXPECT_EQ(p.layer.presentation(began + *t0 - 1e-6).opacity, 0);
        // A flight lasts at least 0.35 s, however short its stretch of the curve: from 0.50 s to
        // 0.60 s it lands at 0.85 s, from 0.50 s to 1.10 s at 1.10 s. The microsecond on either
        // side keeps the samples off the exact edges.
        const auto landed = p.layer.presentation(began + *t0 + std::max(*t1 - *t0, 0.35) + 1e-6);
        EXPECT_EQ(landed.opacity, 1);
        EXPECT_NEAR(landed.position[0], p.target.x, 1e-9);
        EXPECT_NEAR(landed.position[1], p.target.y, 1e-9);
        EXPECT_NEAR(landed.size[0], 1.736, 1e-9);
        EXPECT_EQ(landed.colour, AnimatedValue::colour(1, 1, 1, 1));
    }
    // The two bounds together show that the loop went through both of its branches, so neither set
    // of checks passes by being skipped.
    EXPECT_GT(flying, 0);
    EXPECT_LT(flying, static_cast<int>(layer->particles().size())) << "the last letters wait above 0.97";
}

TEST_F(Particles, TheFrontNeverPassesTheCeilingBeforeTheFinish)
{
    const auto layer = make();
    layer->begin(0.5);
    const double began = now();
    const double ceiling = layer->frontX(ProcessingProgress::kCeiling);
    double last = layer->glow().presentation(began).position[0];
    EXPECT_NEAR(last, layer->frontX(0), 1e-9);
    // 600 s is 1200 times the expected 0.5 s, so the scan covers the long tail in which processing
    // overruns; there the front may creep up to the ceiling but must neither pass it nor step
    // back.
    for (double t = 0; t < 600; t += 0.05) {
        const double x = layer->glow().presentation(began + t).position[0];
        EXPECT_LE(x, ceiling + 1e-9) << "at " << t << " s";
        EXPECT_GE(x, last - 1e-9) << "the front only moves forwards";
        EXPECT_EQ(x, layer->motesMask().presentation(began + t).position[0]) << "the dust mask follows the glow";
        last = x;
    }
}

TEST_F(Particles, ExpectedDurationHasAFloor)
{
    const auto layer = make();
    layer->begin(0.1);
    EXPECT_EQ(layer->curve().expected(), 0.3);
    layer->begin(4);
    EXPECT_EQ(layer->curve().expected(), 4);
}

// After begin alone the particles beyond the ceiling have no flight. finish has to give them one,
// which is why fly must exist on each particle here.
TEST_F(Particles, AFinishWithoutBeginBeginsAndLandsEveryParticleInTheClosingRun)
{
    const auto layer = make();
    int completions = 0;
    const double at = now();
    layer->finish([&] { ++completions; });
    EXPECT_EQ(layer->startedAt(), at);
    EXPECT_EQ(layer->curve().expected(), 1.8);
    for (const auto& p : layer->particles()) {
        const auto* fly = layer->particles().empty() ? nullptr : p.layer.animation("fly");
        ASSERT_NE(fly, nullptr);
        const auto& timing = std::get<TrackGroup>(*fly).timing;
        EXPECT_GE(timing.begin, at);
        EXPECT_LE(timing.begin, at + ProcessingProgress::kFinishDuration + 1e-9);
        EXPECT_GE(timing.duration, 0.4 - 1e-9);
        EXPECT_NEAR(p.layer.presentation(timing.end()).opacity, 1, 1e-9);
    }
    advance(seconds(0.719));
    EXPECT_EQ(completions, 0);
    advance(seconds(0.001));
    EXPECT_EQ(completions, 1);
}

// Each row runs on a layer of its own. Where a row calls finish twice, the separate counters show
// which completion was dropped, not merely how many ran.
TEST_F(Particles, CompletionRules)
{
    const struct {
        const char* why;
        bool reduce;
        // Steps after begin(2) and 1 s of processing.
        std::function<void(ParticleWordLayer&, int&, int&, Particles&)> steps;
        int first;
        int second;
    } cases[] = {
        {"a second finish never calls its completion", false,
            [](ParticleWordLayer& l, int& a, int& b, Particles& c) {
                l.finish([&a] { ++a; });
                l.finish([&b] { ++b; });
                c.advance(2s);
            },
            1, 0},
        {"after a reset, a finish that has to begin first still refuses a second finish", false,
            [](ParticleWordLayer& l, int& a, int& b, Particles& c) {
                l.reset();
                l.finish([&a] { ++a; }); // begins (which resets) and only then finishes
                l.finish([&b] { ++b; });
                c.advance(2s);
            },
            1, 0},
        {"a reset within 0.72 s stops the completion", false,
            [](ParticleWordLayer& l, int& a, int&, Particles& c) {
                l.finish([&a] { ++a; });
                c.advance(500ms);
                l.reset();
                c.advance(2s);
            },
            0, 0},
        {"after a reset and a new finish only the new completion runs", false,
            [](ParticleWordLayer& l, int& a, int& b, Particles& c) {
                l.finish([&a] { ++a; });
                c.advance(500ms);
                l.reset();
                l.finish([&b] { ++b; });
                c.advance(300ms); // past the first finish's 0.72 s
                EXPECT_EQ(a, 0);
                EXPECT_EQ(b, 0);
                // The steps before this make 0.8 s since the first finish but 0.3 s since the
                // second; this one takes the second to 0.8 s, past its own 0.72 s.
                c.advance(500ms);
            },
            0, 1},
        {"reduce motion: completion after 0.35 s even after a reset", true,
            [](ParticleWordLayer& l, int& a, int&, Particles& c) {
                l.finish([&a] { ++a; });
                l.reset();
                c.advance(349ms);
                EXPECT_EQ(a, 0);
                c.advance(1ms);
            },
            1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reduceMotion = c.reduce;
        const auto layer = make();
        layer->begin(2);
        advance(1s);
        int first = 0;
        int second = 0;
        c.steps(*layer, first, second, *this);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST_F(Particles, ReducedMotionShowsTheWholeWordAtOnceWithoutMotion)
{
    reduceMotion = true;
    const auto layer = make();
    layer->begin(2);
    const double t = now();
    for (const auto& p : layer->particles())
        EXPECT_EQ(p.layer.presentation(t).opacity, 1);
    EXPECT_FALSE(layer->glow().has("front"));
    EXPECT_FALSE(layer->moving(t));
    for (const auto& mote : layer->moteLayers())
        EXPECT_FALSE(mote.has("drift"));
}

TEST_F(Particles, TheFinishLandsEverythingSweepsTheGlintAndFades)
{
    const auto layer = make();
    layer->begin(3);
    clock.advance(1500ms); // some particles in flight, some not started, some landed
    const double at = now();
    layer->finish([] {});
    EXPECT_NEAR(layer->glow().presentation(at + 0.32).position[0], layer->frontX(1), 1e-9);
    EXPECT_EQ(layer->glint().presentation(at + 0.1).opacity, 0) << "the glint shows only while it sweeps";
    EXPECT_EQ(layer->glint().presentation(at + 0.5).opacity, 1);
    EXPECT_EQ(layer->glint().presentation(at + 0.8).opacity, 0);
    EXPECT_EQ(layer->motes().presentation(at + 0.72).opacity, 1);
    EXPECT_EQ(layer->motes().presentation(at + 1.0).opacity, 0);
    EXPECT_EQ(layer->glow().presentation(at + 5).opacity, 0);
    for (const auto& p : layer->particles()) {
        const auto shown = p.layer.presentation(at + 0.8);
        EXPECT_EQ(shown.opacity, 1);
        EXPECT_NEAR(shown.position[0], p.target.x, 1e-9);
        EXPECT_NEAR(shown.position[1], p.target.y, 1e-9);
    }
    EXPECT_TRUE(layer->moving(at + 0.9)) << "the fade runs";
    EXPECT_FALSE(layer->moving(at + 1)) << "still frames once the fade is over: the frame clock may stop";

    // Times from the closing run are asked for again after the reset: the flights and fades must
    // be gone, with the glow back at its start and fully opaque, ready for another begin.
    layer->reset();
    for (const auto& p : layer->particles())
        EXPECT_EQ(p.layer.presentation(at + 0.8).opacity, 0);
    EXPECT_EQ(layer->glow().presentation(at).position[0], layer->frontX(0));
    EXPECT_EQ(layer->glow().presentation(at).opacity, 1);
}

TEST_F(Particles, AFinalFrameLightsEveryTargetPoint)
{
    const auto layer = make();
    layer->finish([] {});
    const double end = now() + 2;
    constexpr int kScale = 2;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 164 * kScale, 48 * kScale);
    auto* cr = cairo_create(surface);
    cairo_scale(cr, kScale, kScale);
    layer->render(cr, end);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int lit = 0;
    for (const auto& p : layer->particles()) {
        const int x = static_cast<int>(p.target.x * kScale);
        const int y = static_cast<int>(p.target.y * kScale);
        // The format keeps a pixel as one 32-bit value with alpha in the top eight bits. Rows are
        // stride bytes apart, and the pointer belongs to the surface, which is therefore destroyed
        // after the loop.
        const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x);
        lit += (pixel >> 24) > 200 ? 1 : 0;
    }
    cairo_surface_destroy(surface);
    EXPECT_EQ(lit, static_cast<int>(layer->particles().size()));
}

// Drawn into an image, a frame takes short cuts (bitmaps of its dots and glow placed on
// whole pixels); drawn into a recording and played back, the same frame is built of paths
// and gradients only. The two must look the same: every part where it belongs.
TEST_F(Particles, AFrameLooksAsItsPathsAndGradientsDo)
{
    // Both drawings of a frame use the same layer state, time and alpha, so a difference comes
    // from the way they are drawn.
    const auto layer = make();
    const double began = now();
    layer->begin(1.8);
    clock.advance(900ms);
    const double finished = now();
    layer->finish([] {});
    const struct {
        const char* name;
        double t;
        double alpha;
    } frames[] = {
        {"processing", began + 0.6, 1},
        {"the finish landing the rest", finished + 0.2, 1},
        {"the glint sweeping", finished + 0.55, 1},
        {"the glow fading, the bar fading in", finished + 0.85, 0.6},
    };
    constexpr int kScale = 2;
    constexpr int kWidth = 164 * kScale;
    constexpr int kHeight = 48 * kScale;
    using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
    const auto image = [] {
        return Surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), cairo_surface_destroy};
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.name);
        const auto direct = image();
        {
            auto* cr = cairo_create(direct.get());
            cairo_scale(cr, kScale, kScale);
            layer->render(cr, frame.t, frame.alpha);
            cairo_destroy(cr);
        }
        const Surface recording{
            cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr), cairo_surface_destroy};
        {
            auto* cr = cairo_create(recording.get());
            // No scale is set while recording. The drawing is kept as operations and scaled when
            // played back, which gives the same two pixels per point as the direct one without
            // enlarging a bitmap.
            layer->render(cr, frame.t, frame.alpha);
            cairo_destroy(cr);
        }
        const auto played = image();
        {
            auto* cr = cairo_create(played.get());
            cairo_scale(cr, kScale, kScale);
            cairo_set_source_surface(cr, recording.get(), 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        cairo_surface_flush(direct.get());
        cairo_surface_flush(played.get());
        const auto* a = cairo_image_surface_get_data(direct.get());
        const auto* b = cairo_image_surface_get_data(played.get());
        const int stride = cairo_image_surface_get_stride(direct.get());
        int largest = 0;
        long drawn = 0;
        long total = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < 4 * kWidth; ++x) {
                const int difference = std::abs(a[y * stride + x] - b[y * stride + x]);
                largest = std::max(largest, difference);
                total += difference;
                // Two blank images would agree perfectly; this sum proves that the direct one
                // holds something.
                drawn += a[y * stride + x];
            }
        }
        EXPECT_GT(drawn, 0);
        // A dot's edge moves by up to an eighth of a pixel and the glow by up to half of
        // one; a dot out of place by half a pixel or more differs far more at its edge, and
        // a misplaced glow a little over much of the frame.
        EXPECT_LE(largest, 64);
        // The mean is taken over 4 × 328 × 96 = 125952 bytes, so the differences must add up to
        // less than 251904. It catches a slight change over a wide area that the limit on a single
        // byte lets through.
        EXPECT_LT(static_cast<double>(total) / (4.0 * kWidth * kHeight), 2.0);
    }
}

} // namespace
} // namespace velmora

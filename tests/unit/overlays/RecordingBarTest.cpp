/*
 * Checks the recording bar at three depths: the pure functions from sound level to bar height, the
 * view drawn into memory, and the whole bar over a voice coordinator with fakes around it. In the
 * last group a test moves a session on by answering a fake or delivering an update, drains the ui
 * queue, moves the clock where time matters, and reads the look from the fake panel and the view.
 * After a successful dictation the bar hides when two things have both happened: the word's
 * closing run is over and the session has completed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/overlays/RecordingBar.h"
#include "service/ConsumerServiceError.h"
#include "support/FakeDesktop.h"
#include "support/FakeOverlays.h"
#include "unit/voice/VoiceCoordinatorFixture.h"

namespace velmora::testing {
namespace {

// The values above the floor agree with 1.35 × √level, cut off at 1: 0.04 gives 1.35 × 0.2 = 0.27,
// 0.25 gives 0.675, and 0.549 just reaches 1. At 0.024 and below the target is 0, as it is for a
// negative level and for NaN.
TEST(RecordingBarViewTest, LevelTargets)
{
    const struct {
        double level;
        double target;
    } cases[] = {{0, 0}, {-1, 0}, {0.02, 0}, {0.024, 0}, {0.04, 0.27}, {0.25, 0.675}, {0.549, 1}, {0.7, 1}, {2, 1},
        {std::nan(""), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(RecordingBarView::levelTarget(c.level), c.target, 1e-3);
    }
}

// The numbers fit 4 + w × amplitude, with w = 5/17, 7/17, 9/17 and 11/17 for bars 0 to 3 and 1 for
// bar 6: bar 0 at rest is 4 + 2.4 × 5/17 = 4.706. Bars 0 to 12 mirror about bar 6, so the last
// entry of both arrays belongs to bar 6, not to bar 4.
TEST(RecordingBarViewTest, HeightsAtRestAndAtFullLevel)
{
    const double rest[] = {4.706, 4.988, 5.271, 5.553, 6.4};
    const double full[] = {9.882, 12.235, 14.588, 16.941, 24};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(RecordingBarView::barHeight(i, 2.4), rest[i], 1e-3);
        EXPECT_NEAR(RecordingBarView::barHeight(12 - i, 2.4), rest[i], 1e-3) << "symmetric";
        EXPECT_NEAR(RecordingBarView::barHeight(i, 20), full[i], 1e-3);
    }
    EXPECT_NEAR(RecordingBarView::barHeight(6, 2.4), rest[4], 1e-3);
    EXPECT_NEAR(RecordingBarView::barHeight(6, 20), full[4], 1e-3);
}

// The bar's view drawn into memory, with a seeded random source and a fake clock.
class RecordingBarPixelsTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::mt19937 generator;
    const AnimationEnvironment environment{.ui = {},
        .clock = &clock,
        .random =
            [this] {
                return std::uniform_real_distribution<double>{0, 1}(generator);
            },
        .reduceMotion = [] { return false; }};

    void SetUp() override { clock.advance(std::chrono::seconds{10}); }

    // Lets draw work in points on a bitmap of scale pixels per point, through the surface's device
    // scale. The bytes are copied out before the surface, which owns them, is destroyed.
    static std::vector<unsigned char> picture(int scale, const std::function<void(cairo_t*)>& draw)
    {
        auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 164 * scale, 48 * scale);
        cairo_surface_set_device_scale(surface, scale, scale);
        auto* cr = cairo_create(surface);
        draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        std::vector<unsigned char> pixels(
            data, data + static_cast<std::ptrdiff_t>(cairo_image_surface_get_stride(surface)) * 48 * scale);
        cairo_surface_destroy(surface);
        return pixels;
    }
};

// The window draws a still backdrop once and only the dot and the bars over it each frame:
// that must give the pixels of the whole drawing, in every look without particles.
TEST_F(RecordingBarPixelsTest, BackdropAndMovingPartsDrawTheWholePicture)
{
    generator.seed(5);
    const auto now = [this] { return std::chrono::duration<double>(clock.now()).count(); };

    for (const int scale : {1, 2}) {
        RecordingBarView view{environment, static_cast<double>(scale)};
        view.start();
        // The looks are applied to one view in turn and build on each other: the cross is hidden
        // on top of a recording that is already loud.
        const struct {
            const char* look;
            std::function<void()> apply;
        } looks[] = {
            {"preparing", [] {}},
            {"recording, fading in", [&] { view.update(false, true, true); }},
            {"recording, loud",
                [&] {
                    // A rising level goes 0.6 of the way per call, so ten calls leave 0.4^10,
                    // about 0.0001, of the distance; a single call would leave the bars well short
                    // of their height.
                    for (int i = 0; i < 10; ++i)
                        view.setLevel(0.5F);
                }},
            {"cross hidden", [&] { view.update(false, true, false); }},
        };
        for (const auto& look : looks) {
            look.apply();
            // Four samples 70 ms apart, the first at the very time of the change, so that a fade
            // is compared in progress and not just at its end.
            for (int step = 0; step < 4; ++step) {
                SCOPED_TRACE(
                    std::string{look.look} + ", scale " + std::to_string(scale) + ", step " + std::to_string(step));
                const double t = now();
                ASSERT_TRUE(view.hasStillBackdrop(t));
                const auto whole = picture(scale, [&](cairo_t* cr) { view.render(cr, t); });
                const auto parts = picture(scale, [&](cairo_t* cr) {
                    view.renderBackdropWithCross(cr);
                    view.renderMoving(cr, t);
                });
                ASSERT_EQ(whole.size(), parts.size());
                int differing = 0;
                int largest = 0;
                for (std::size_t i = 0; i < whole.size(); ++i) {
                    const int difference = std::abs(int{whole[i]} - int{parts[i]});
                    differing += difference > 0;
                    largest = std::max(largest, difference);
                }
                EXPECT_EQ(differing, 0) << "largest difference " << largest;
                clock.advance(std::chrono::milliseconds{70});
            }
        }
        view.update(true, false, false);
        EXPECT_FALSE(view.hasStillBackdrop(now() + 1)) << "thinking: the particles are drawn whole";
    }
}

// The window draws a frame only at the time `nextChange` names: no frame of the display
// before it may look different from the last one drawn, and the named one must.
TEST_F(RecordingBarPixelsTest, NextChangeNamesTheFirstFrameWhosePixelsDiffer)
{
    generator.seed(9);
    const auto start = std::chrono::duration<double>(clock.now()).count();
    const auto frame = [](const RecordingBarView& view, int scale, double t) {
        return picture(scale, [&](cairo_t* cr) {
            view.renderBackdropWithCross(cr);
            view.renderMoving(cr, t);
        });
    };
    constexpr double kStep = 1.0 / 60;

    for (const int scale : {1, 2}) {
        const struct {
            const char* look;
            std::function<void(RecordingBarView&)> apply;
        } looks[] = {
            {"preparing", [](RecordingBarView&) {}},
            {"recording, quiet", [](RecordingBarView& view) { view.update(false, true, true); }},
            {"recording, loud",
                [](RecordingBarView& view) {
                    view.update(false, true, true);
                    for (int i = 0; i < 10; ++i)
                        view.setLevel(0.5F);
                }},
        };
        for (const auto& look : looks) {
            RecordingBarView view{environment, static_cast<double>(scale)};
            view.start();
            look.apply(view);
            // drawn is the time of the last frame the imitated window painted, and shown holds its
            // pixels; the two must change together. Later frames are compared with shown and not
            // with their neighbours, so a slow drift cannot slip through.
            double drawn = start;
            auto shown = frame(view, scale, drawn);
            int frames = 0;
            for (int k = 1; k <= 90; ++k) { // a second and a half of the display's frames
                SCOPED_TRACE(
                    std::string{look.look} + ", scale " + std::to_string(scale) + ", frame " + std::to_string(k));
                // Counted from start and not added up step by step, so rounding does not build up.
                // The clock itself stands still in this test; the view is asked by time.
                const double t = start + k * kStep;
                const auto next = view.nextChange(drawn, static_cast<double>(scale), kStep, 0.5);
                // A change named up to a quarter of a frame after t counts as due at t, which
                // absorbs rounding: at 0.05 s after start, one named for 0.054 s is painted now.
                const bool due = next && *next <= t + kStep / 4;
                const auto pixels = frame(view, scale, t);
                if (!due) {
                    ASSERT_TRUE(pixels == shown) << "a change of pixels the window would not draw";
                    // nextChange was given 0.5 s as its last argument, and an empty answer is
                    // relied on for that long. Then the frame is painted anyway and the search
                    // starts again from it: 29 frames after the last paint, at 0.483 s, the loop
                    // still waits, and at 30 it goes on.
                    if (next || t - drawn < 0.5 - kStep / 4)
                        continue;
                }
                // A fade asks for every frame; the pulse and the level only for those that change.
                const bool fading = view.dot().moving(drawn) || view.listening().moving(drawn);
                EXPECT_TRUE(!due || fading || pixels != shown) << "a frame asked for that changes nothing";
                shown = pixels;
                drawn = t;
                ++frames;
            }
            EXPECT_GT(frames, 0) << "the pulse moves the bars";
        }
    }
}

// A bar over a real coordinator on fakes, a fake window and a fixed random sequence.
class RecordingBarTest : public VoiceCoordinatorFixture {
public:
    RecordingBarTest()
    {
        clock.advance(10s); // a clock well past zero, as in the application
        bar = make(&level);
    }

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

    std::shared_ptr<RecordingBar> make(const Published<float>* levels = nullptr)
    {
        auto made = RecordingBar::create(voice, levels, panel, screens, environment());
        ui.runUntilIdle();
        return made;
    }

    [[nodiscard]] double now() const { return std::chrono::duration<double>(clock.now()).count(); }
    // Looks a second ahead, when the movement to a new height has ended, so a test reads the
    // settled height without moving the clock.
    [[nodiscard]] double barHeight(std::size_t i) const
    {
        return bar->view().bars()[i].presentation(now() + 1).size[1];
    }

    // The look: "hidden", "preparing", "recording" or "thinking".
    [[nodiscard]] std::string look() const
    {
        // Asked first because the view keeps a state of its own whether or not the panel is
        // visible.
        if (!panel->visible)
            return "hidden";
        const auto& view = bar->view();
        if (view.isThinking())
            return "thinking";
        return view.isRecording() ? "recording" : "preparing";
    }

    void cancelFromTheCross()
    {
        // The point is 24 from the right edge of the 164 wide bar and halfway down its 48. A
        // failed assertion leaves this helper but not the test that called it.
        ASSERT_TRUE(bar->view().click(Point{140, 24}));
        ui.runUntilIdle();
    }

    std::mt19937 generator{3};
    bool reduceMotion = false;
    ChangeSignal levelOwner;
    Published<float> level{levelOwner, 0.0F};
    std::shared_ptr<FakeRecordingBarPanel> panel = std::make_shared<FakeRecordingBarPanel>();
    std::shared_ptr<FakeScreenLayout> screens = std::make_shared<FakeScreenLayout>();
    // Declared last and so destroyed first, while the level it may have been given by address
    // still exists. For the same reason the constructor makes it in its body, once the members
    // above are there.
    std::shared_ptr<RecordingBar> bar;
};

TEST_F(RecordingBarTest, FollowsTheSessionThroughItsPhases)
{
    EXPECT_EQ(look(), "hidden");
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    EXPECT_EQ(look(), "preparing");
    EXPECT_EQ(bar->view().accessibilityLabel(), "正在准备麦克风");
    EXPECT_EQ(panel->displays, 1) << "drawn on the turn after it was shown";
    microphone->authorizations.answer(true);
    ui.runUntilIdle();
    EXPECT_EQ(look(), "recording");
    EXPECT_EQ(bar->view().accessibilityLabel(), "正在录音");
    EXPECT_EQ(panel->tooltip, "正在录音 · 0 秒 · 再按一次结束");
    clock.advance(2s);
    EXPECT_EQ(panel->tooltip, "正在录音 · 2 秒 · 再按一次结束");

    auto& channel = openStream();
    channel.audioSends.respondWith([] { return std::monostate{}; });
    channel.deliver(VoiceUpdate::Ready{});
    ui.runUntilIdle();
    voice->finish();
    ui.runUntilIdle();
    EXPECT_EQ(look(), "thinking");
    EXPECT_EQ(bar->view().accessibilityLabel(), "正在处理文字");
    EXPECT_TRUE(bar->view().cancelHidden());
    EXPECT_TRUE(bar->view().particles()->startedAt().has_value());
    EXPECT_EQ(panel->tooltip, notice()) << "outside recording the tooltip is the coordinator's notice";
    EXPECT_FALSE(bar->view().click(Point{140, 24})) << "no cross while thinking";

    // These 1.5 s lie between the start of thinking and the arrival of the result, and that span
    // is what the history must hold.
    clock.advance(1500ms);
    channel.finishes.answer();
    ui.runUntilIdle();
    channel.deliver(VoiceUpdate::Result{.original = "原话", .text = "整理后的话", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::confirming);
    EXPECT_TRUE(bar->finishingWord());
    ASSERT_EQ(bar->times().recent().size(), 1U);
    EXPECT_NEAR(bar->times().recent().front(), 1.5, 1e-9) << "the processing time joins the history";
    channel.confirmations.answer();
    ui.runUntilIdle();
    // The receipt arrives with no time gone since the result started the closing run, so the
    // session completes first and the bar still has to wait the full 0.72 s.
    channel.deliver(receiptFor(taskId()));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::completed);
    EXPECT_EQ(look(), "thinking") << "the finish completion decides the hide";
    clock.advance(720ms);
    EXPECT_EQ(look(), "hidden");
    EXPECT_FALSE(bar->finishingWord());
}

// Here the order is reversed: the closing run ends first, so it is the receipt that hides the bar,
// without a further wait.
TEST_F(RecordingBarTest, CompletedAfterTheFinishCompletionHidesAtOnce)
{
    showResult();
    clock.advance(720ms); // the completion runs while confirming: a busy phase keeps the bar
    EXPECT_EQ(look(), "thinking");
    EXPECT_FALSE(bar->finishingWord());
    service->channels().back()->deliver(receiptFor(taskId()));
    ui.runUntilIdle();
    EXPECT_EQ(look(), "hidden");
}

// The cases share one bar and one coordinator, so each starts a new session on what the last one
// left behind. The second that passes at the end also lets a leftover completion come due before
// the next case.
TEST_F(RecordingBarTest, CancelledOrFailedHidesAtOnceEvenDuringTheFinish)
{
    const struct {
        const char* why;
        std::function<void(RecordingBarTest&)> end;
    } cases[] = {
        {"cancelled from the cross while recording",
            [](RecordingBarTest& t) {
                t.startRecording();
                t.cancelFromTheCross();
            }},
        {"cancelled with force during the finish",
            [](RecordingBarTest& t) {
                t.showResult();
                t.voice->cancel(Force::yes);
                t.ui.runUntilIdle();
            }},
        {"failed while recording",
            [](RecordingBarTest& t) {
                t.startRecording();
                t.service->creates.fail(std::make_exception_ptr(ConsumerServiceError::server("VOICE_BUSY")));
                t.ui.runUntilIdle();
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.end(*this);
        EXPECT_TRUE(phase() == Phase::cancelled || phase() == Phase::failed);
        EXPECT_EQ(look(), "hidden");
        EXPECT_FALSE(bar->finishingWord());
        EXPECT_FALSE(bar->view().running());
        clock.advance(1s); // a finish completion, if one was due, finds nothing to do
        EXPECT_EQ(look(), "hidden");
    }
}

// The closing run of the old word is still going when the next session starts. One second takes
// the clock past its 0.72 s, and the old completion must not hide a bar that now belongs to the
// new session.
TEST_F(RecordingBarTest, ANewRecordingDuringTheFinishKeepsTheBar)
{
    showResult();
    service->channels().back()->deliver(receiptFor(taskId()));
    ui.runUntilIdle();
    ASSERT_TRUE(bar->finishingWord());
    bar->showNow(); // the model starts the next dictation
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    clock.advance(1s);
    EXPECT_EQ(look(), "preparing");
}

TEST_F(RecordingBarTest, ShowNowAndTheModelsHide)
{
    bar->showNow();
    EXPECT_EQ(look(), "preparing");
    EXPECT_TRUE(bar->view().running());
    EXPECT_EQ(panel->displays, 1) << "painted within the same turn";
    EXPECT_EQ(panel->currentFrame, (Rect{640 - 82, 760 - 30 - 48, 164, 48}));
    bar->hide();
    EXPECT_EQ(look(), "hidden");
    EXPECT_FALSE(bar->view().running());
}

TEST_F(RecordingBarTest, PlacedOnTheMonitorUnderThePointerElseTheFirst)
{
    // The second monitor is taller, its bottom edge level with the primary's.
    screens->monitors = {ScreenArea{{0, 0, 1280, 800}, {0, 24, 1280, 736}},
        ScreenArea{{1280, -280, 1920, 1080}, {1280, -250, 1920, 1050}}};
    screens->pointerAt = Point{1500, 299};
    // The bar is centred and stays 30 above the bottom of the monitor's second rectangle: 1280 +
    // 1920 / 2 − 82 = 2158 across, and −250 + 1050 − 30 − 48 = 722 down.
    EXPECT_EQ(RecordingBar::placement(*screens), (Rect{1280 + 960 - 82, 800 - 30 - 48, 164, 48}));
    screens->pointerAt = Point{-50, 849};
    // The pointer is on neither monitor, so the first one is used. Its rectangles end at 800 and
    // 760, and 760 − 30 − 48 = 682 shows that the second one counts.
    EXPECT_EQ(RecordingBar::placement(*screens), (Rect{640 - 82, 760 - 30 - 48, 164, 48}));
    screens->monitors.clear();
    EXPECT_EQ(RecordingBar::placement(*screens), std::nullopt);
    panel->currentFrame = Rect{1, 2, 164, 48};
    bar->showNow();
    EXPECT_EQ(panel->currentFrame, (Rect{1, 2, 164, 48})) << "without any monitor it stays where it is";
}

TEST_F(RecordingBarTest, LevelsMoveTheBarsOnlyWhileRecording)
{
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    level = 0.5F;
    EXPECT_EQ(bar->view().smoothed(), 0) << "preparing: ignored";
    microphone->authorizations.answer(true);
    ui.runUntilIdle();
    EXPECT_NEAR(barHeight(0), 4.706, 1e-3) << "a smoothed 0 keeps the rest heights while recording";
    EXPECT_NEAR(barHeight(6), 6.4, 1e-3);
    // The target of 0.549 is 1, so the smoothed level goes from 0 to 0.6. The target of 0 then
    // leaves 0.78 of that, 0.468.
    level = 0.549F;
    EXPECT_NEAR(bar->view().smoothed(), 0.6, 1e-3) << "rising: 0.6 of the way";
    level = 0.0F;
    EXPECT_NEAR(bar->view().smoothed(), 0.6 * 0.78, 1e-3) << "falling: 0.22 of the way";
    // The same value is assigned again and again, so equal levels have to be passed on too: after
    // one of them the smoothed level would be 0.468 + 0.6 × 0.532 = 0.787, short of the 1 that
    // full height needs.
    for (int i = 0; i < 60; ++i)
        level = 1.0F;
    EXPECT_NEAR(barHeight(6), 24, 1e-3);
    EXPECT_NEAR(barHeight(0), 9.882, 1e-3);
    EXPECT_TRUE(bar->view().bars()[0].has("level"));
    EXPECT_TRUE(bar->view().bars()[0].has("pulse"));
}

// A level comes with every buffer of audio. Every one reaches the window (it draws in the
// buffers' turns while they come), only one that moves the bars is told as a move, and none
// of them touches the rest of the look (accessibility, the cross).
TEST_F(RecordingBarTest, EveryLevelReachesTheWindowOnlyOneThatMovesTheBarsAsAMove)
{
    startRecording();
    const int changes = panel->changes;
    // One buffer of audio (about 21 ms) with its level.
    const auto hear = [this](float value) {
        clock.advance(21ms);
        level = value;
    };
    // The steps build on each other. The target of 0.3 is 1.35 × √0.3 = 0.739; the first takes the
    // smoothed level to 0.444 and the second to 0.621, which is why the same loudness moves the
    // bars twice. The 0 after them brings it down to 0.484.
    const struct {
        const char* why;
        float level;
        bool moves;
    } steps[] = {
        {"silence at rest", 0.0F, false},
        {"under the bars' floor", 0.02F, false},
        {"a word", 0.3F, true},
        {"the same loudness: still rising", 0.3F, true},
        {"quiet again: falling", 0.0F, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        const int moves = panel->moves;
        const int buffers = panel->buffers;
        hear(step.level);
        EXPECT_EQ(panel->moves, moves + (step.moves ? 1 : 0));
        EXPECT_EQ(panel->buffers, buffers + 1);
    }
    // Back under the floor, the bars rest and further quiet levels need no frame.
    for (int i = 0; i < 40; ++i)
        hear(0.0F);
    // Falling keeps 0.78 of the smoothed level per buffer, so forty buffers leave 0.78^40, about
    // 0.00005 of it, and the bars count as resting. The 0.01 that follows is under the floor and
    // has the target 0 as well.
    const int moves = panel->moves;
    for (int i = 0; i < 10; ++i)
        hear(0.01F);
    EXPECT_EQ(panel->moves, moves);
    EXPECT_NEAR(barHeight(6), 6.4, 1e-3);
    EXPECT_EQ(panel->changes, changes) << "a level changes nothing but the bars";
}

TEST_F(RecordingBarTest, ReducedMotionHasNoPulseButFollowsTheLevel)
{
    // The fixture's bar already exists; setting the flag now still works because the environment
    // reads it through a lambda when asked.
    reduceMotion = true;
    startRecording();
    EXPECT_FALSE(bar->view().bars()[3].has("pulse"));
    for (int i = 0; i < 60; ++i)
        level = 1.0F;
    EXPECT_NEAR(barHeight(6), 24, 1e-3);
}

TEST_F(RecordingBarTest, WithoutAMicrophoneTheBarsRest)
{
    // This bar has no source of levels and takes the place of the fixture's, so the assignment to
    // level below must leave it at rest.
    bar = make(nullptr);
    startRecording();
    level = 1.0F;
    EXPECT_EQ(bar->view().smoothed(), 0);
    EXPECT_NEAR(barHeight(6), 6.4, 1e-3);
}

// The second counts from the making of the bar: the constructor moves the clock by 10 s before it
// makes one, so none of that time is included.
TEST_F(RecordingBarTest, PrewarmedOnceAfterASecondUnlessBusy)
{
    EXPECT_EQ(panel->prewarms, 0);
    clock.advance(999ms);
    EXPECT_EQ(panel->prewarms, 0);
    clock.advance(1ms);
    EXPECT_EQ(panel->prewarms, 1);
    EXPECT_FALSE(panel->visible) << "nothing shown by the pre-warm";

    // A panel of its own keeps this bar's count apart from the first one's. The session starts
    // right after the bar is made and is still going when its second is up, so the pre-warm is
    // skipped, and another second does not bring it back.
    const auto other = std::make_shared<FakeRecordingBarPanel>();
    const auto busyAtStart = RecordingBar::create(voice, nullptr, other, screens, environment());
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    clock.advance(2s);
    EXPECT_EQ(other->prewarms, 0);
}

} // namespace
} // namespace velmora::testing

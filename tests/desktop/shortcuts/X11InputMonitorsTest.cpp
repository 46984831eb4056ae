/*
 * Checks tap detection on a single modifier key by sending real key and button events to the test
 * display and counting how often the tap's action runs. Each test registers a key code, then plays
 * a list of steps through the fixture, which lets the monitor and the tap catch up after each
 * input. Time is the exception: it moves only on a fake clock, so long holds cost no real waiting.
 */
#include "system/X11InputMonitors.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DesktopInput.h"
#include "input/GlobalModifierTap.h"
#include "runtime/Clock.h"
#include "system/GlibExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::pumpIdle;
using testing::pumpUntil;
using testing::Typist;

constexpr std::uint32_t kRightCommand = 54; // right Ctrl
constexpr std::uint32_t kRightOption = 61; // right Alt (AltGr under de)

// One thing the user does: a key goes down or up, a button is clicked, or time passes.
struct Step {
    // The helpers below fill these fields by position, so their order matters; a step reads only
    // the field its kind needs.
    enum class Kind { down, up, click, wait } kind;
    std::string_view key = {};
    unsigned button = 0;
    Duration time = {};
};
Step down(std::string_view key)
{
    return {Step::Kind::down, key};
}
Step up(std::string_view key)
{
    return {Step::Kind::up, key};
}
Step click(unsigned button)
{
    return {Step::Kind::click, {}, button};
}
Step wait(Duration time)
{
    return {Step::Kind::wait, {}, 0, time};
}

// Declaration order matters: the tap is built from the executor, monitors and clock above it, and
// is destroyed before them.
struct TapDesk : ::testing::Test {
    GlibExecutorContext ui;
    FakeClock clock;
    X11InputMonitors monitors;
    GlobalModifierTap tap{ui.executor(), monitors, clock};
    Typist typist;
    int actions = 0;

    TapDesk()
    {
        tap.action = [this] { ++actions; };
    }
    // The layout belongs to the display, not to this process, so a test that switched to "de"
    // would otherwise leave it on for later ones.
    ~TapDesk() override
    {
        if (std::system("setxkbmap us") != 0)
            ADD_FAILURE() << "setxkbmap us";
    }

    // Does each step, and after each waits until the monitor has seen it and the tap has
    // handled it, so that time passes between handled events as it would for a user.
    void perform(const std::vector<Step>& steps)
    {
        for (const auto& step : steps) {
            // Read before the input is sent; read afterwards, it could already include the event
            // and the wait would time out.
            const auto seen = monitors.rawEventsForTesting();
            switch (step.kind) {
            case Step::Kind::down:
                typist.down(step.key);
                break;
            case Step::Kind::up:
                typist.up(step.key);
                break;
            case Step::Kind::click:
                typist.click(step.button);
                break;
            case Step::Kind::wait:
                clock.advance(step.time);
                // Advancing the clock produces no raw event, so this skips the wait below.
                continue;
            }
            // A failure returns from this function only: the remaining steps, key releases
            // included, are not sent, and the calling test goes on.
            ASSERT_TRUE(pumpUntil([&] { return monitors.rawEventsForTesting() > seen; }));
            pumpIdle();
        }
    }
};

TEST_F(TapDesk, ActsOnALoneQuickTapOnly)
{
    // One registration serves every case, so each list must release what it presses or the next
    // case starts with a key held.
    tap.registerKey(kRightCommand);
    const struct {
        const char* why;
        std::vector<Step> steps;
        int actions;
    } cases[] = {
        {"a tap", {down("RCTL"), wait(200ms), up("RCTL")}, 1},
        {"held 1.2 s", {down("RCTL"), wait(1200ms), up("RCTL")}, 0},
        {"a key in between", {down("RCTL"), down("AC01"), up("AC01"), up("RCTL")}, 0},
        {"a click in between", {down("RCTL"), click(1), up("RCTL")}, 0},
        {"a scroll is no click", {down("RCTL"), click(4), click(5), up("RCTL")}, 1},
        {"with Shift held", {down("LFSH"), down("RCTL"), up("RCTL"), up("LFSH")}, 0},
        {"the left Ctrl", {down("LCTL"), up("LCTL")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        actions = 0;
        perform(c.steps);
        EXPECT_EQ(actions, c.actions);
    }
}

TEST_F(TapDesk, TapsRightAltUnderLayoutsWhereItIsAltGr)
{
    tap.registerKey(kRightOption);
    for (const char* layout : {"us", "de"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(std::system((std::string{"setxkbmap "} + layout).c_str()), 0);
        pumpIdle();
        actions = 0;
        perform({down("RALT"), up("RALT")});
        EXPECT_EQ(actions, 1);
    }
}

TEST_F(TapDesk, StopsWatchingWhenUnregistered)
{
    tap.registerKey(kRightCommand);
    tap.unregister();
    // Even with the tap unregistered, each step still waits for the monitor's raw event count to
    // rise.
    perform({down("RCTL"), up("RCTL")});
    EXPECT_EQ(actions, 0);
}

} // namespace
} // namespace velmora

#include "input/EscapeKeyWatcher.h"

#include <memory>

#include <gtest/gtest.h>

#include "input/ShortcutCombo.h"
#include "support/FakeKeyInterception.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using testing::FakeKeyInterception;

const InterceptedKey kEscapeDown{.keyCode = 53};
const InterceptedKey kEscapeRepeat{.keyCode = 53, .autorepeat = true};
const InterceptedKey kEscapeUp{.keyCode = 53, .down = false};
const InterceptedKey kShiftEscape{.keyCode = 53, .held = ShortcutCombo::shift};
const InterceptedKey kLetter{.keyCode = 0};

struct WatcherFixture {
    ManualExecutor ui;
    FakeKeyInterception keys;
    EscapeKeyWatcher watcher{ui.executor(), keys};
    int actions = 0;
    WatcherFixture()
    {
        watcher.action = [this] { ++actions; };
    }
};

TEST(EscapeKeyWatcherTest, TakesPlainEscapeFromEveryApplicationAndActsOncePerPress)
{
    WatcherFixture f;
    f.watcher.start();
    EXPECT_TRUE(f.watcher.consumesInOtherApps());
    EXPECT_FALSE(f.keys.typeElsewhere(kEscapeDown));
    EXPECT_EQ(f.actions, 0) << "the filter returns before the action runs";
    f.ui.runUntilIdle();
    EXPECT_EQ(f.actions, 1);
    EXPECT_FALSE(f.keys.typeElsewhere(kEscapeRepeat));
    EXPECT_FALSE(f.keys.typeElsewhere(kEscapeUp));
    f.ui.runUntilIdle();
    EXPECT_EQ(f.actions, 1) << "repeats and the release are swallowed without acting";

    for (const auto& other : {kShiftEscape, InterceptedKey{.keyCode = 53, .held = ShortcutCombo::command},
             InterceptedKey{.keyCode = 53, .held = ShortcutCombo::control}, kLetter})
        EXPECT_TRUE(f.keys.typeElsewhere(other)) << other.keyCode << "/" << other.held;
    f.ui.runUntilIdle();
    EXPECT_EQ(f.actions, 1);
}

TEST(EscapeKeyWatcherTest, FallsBackToItsOwnWindowsWithoutATap)
{
    const struct {
        const char* why;
        bool trusted;
        bool tapsAvailable;
    } cases[] = {
        {"not trusted", false, true},
        {"no tap can be made", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WatcherFixture f;
        f.keys.trusted = c.trusted;
        f.keys.tapsAvailable = c.tapsAvailable;
        f.watcher.start();
        EXPECT_TRUE(f.watcher.isWatching());
        EXPECT_FALSE(f.watcher.consumesInOtherApps());
        EXPECT_TRUE(f.keys.typeElsewhere(kEscapeDown)) << "another application's Escape is not seen";
        EXPECT_EQ(f.actions, 0);
        EXPECT_FALSE(f.keys.typeHere(kEscapeDown));
        EXPECT_EQ(f.actions, 1) << "acts at once";
        EXPECT_FALSE(f.keys.typeHere(kEscapeRepeat));
        EXPECT_EQ(f.actions, 2) << "a local repeat acts as well";
        EXPECT_TRUE(f.keys.typeHere(kShiftEscape));
        EXPECT_TRUE(f.keys.typeHere(kLetter));
        EXPECT_EQ(f.actions, 2);
        f.watcher.stop();
        EXPECT_FALSE(f.keys.hasLocalMonitor());
        EXPECT_TRUE(f.keys.typeHere(kEscapeDown));
    }
}

TEST(EscapeKeyWatcherTest, StartsOnceAndStopsCleanly)
{
    WatcherFixture f;
    f.watcher.stop(); // idle: nothing to do
    f.watcher.start();
    f.watcher.start();
    EXPECT_EQ(f.keys.tapsMade(), 1);
    f.watcher.stop();
    EXPECT_FALSE(f.watcher.isWatching());
    EXPECT_FALSE(f.keys.hasTap());
    EXPECT_TRUE(f.keys.typeElsewhere(kEscapeDown));
}

TEST(EscapeKeyWatcherTest, EnablesADisabledTapOnTheNextTurn)
{
    WatcherFixture f;
    f.watcher.start();
    f.keys.disableTap();
    EXPECT_FALSE(f.keys.tapEnabled());
    f.ui.runUntilIdle();
    EXPECT_TRUE(f.keys.tapEnabled());

    // Stopped before that turn: nothing is enabled any more.
    f.keys.disableTap();
    f.watcher.stop();
    f.ui.runUntilIdle();
    EXPECT_FALSE(f.keys.hasTap());
}

TEST(EscapeKeyWatcherTest, AnActionQueuedForAWatcherThatIsGoneIsDropped)
{
    ManualExecutor ui;
    FakeKeyInterception keys;
    int actions = 0;
    auto watcher = std::make_unique<EscapeKeyWatcher>(ui.executor(), keys);
    watcher->action = [&] { ++actions; };
    watcher->start();
    keys.typeElsewhere(kEscapeDown);
    watcher.reset();
    ui.runUntilIdle();
    EXPECT_EQ(actions, 0);
}

} // namespace
} // namespace velmora

/*
 * Drives the built application from outside: it runs as a child process, its tray item is read and
 * clicked through a watcher the test provides, and its windows are seen as another X client sees
 * them. A test starts an App, waits for the item to register, finds menu rows by their labels and
 * then checks the windows or the exit status. All of this crosses process borders, so results are
 * waited for rather than read at once.
 */
#include "DesktopApp.h"

#include <gio/gio.h>

#include "identity/ApplicationIdentity.h"
#include "identity/PackageChannel.h"
#include "input/ShortcutCombo.h"
#include "support/StatusNotifierWatcher.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using desktop::App;
using desktop::pumpUntil;
using desktop::Row;
using desktop::rowId;
using desktop::shownRows;
using desktop::Windows;
using testing::StatusNotifierWatcher;

std::string appName()
{
    // The build tree's application is the local-test channel's.
    return std::string{velmora::appName(PackageChannel::localTest)};
}

class Tray : public ::testing::Test {
protected:
    // The watcher has to own its name before an application starts, so that the item finds
    // somewhere to register.
    void SetUp() override
    {
        ASSERT_TRUE(pumpUntil([this] { return watcher.owned(); }));
    }

    // A timeout is recorded as a failure without ending the test, and the caller then gets an
    // empty item.
    StatusNotifierWatcher::Item awaitItem()
    {
        EXPECT_TRUE(pumpUntil([this] { return !watcher.items().empty(); })) << "the tray item never registered";
        return watcher.items().empty() ? StatusNotifierWatcher::Item{} : watcher.items().front();
    }

    StatusNotifierWatcher watcher;
    Windows windows;
};

TEST_F(Tray, RegistersWithTheRowsOfASignedOutStart)
{
    // Local to the test, so a process still running is killed before the fixture's watcher goes
    // away.
    App app{{"--autostart"}};
    const auto item = awaitItem();
    ASSERT_FALSE(item.bus.empty());
    EXPECT_EQ(watcher.itemProperty(item, "Title"), appName());
    EXPECT_EQ(watcher.itemProperty(item, "IconName"), "feather");
    const auto themePath = watcher.itemProperty(item, "IconThemePath");
    ASSERT_TRUE(themePath);
    EXPECT_TRUE(g_str_has_suffix(themePath->c_str(), "Interface/assets")) << *themePath;

    const auto menu = watcher.menu(item);
    std::string keys;
    for (const auto& key : ShortcutCombo::voiceStart(PackageChannel::localTest).keys())
        keys += key;
    const std::vector<Row> expected{{appName(), false}, {"打开" + appName(), true}, {"开始说话（" + keys + "）", false},
        {"请先在主窗口登录", false}, {"--", true}, {"退出" + appName(), true}};
    EXPECT_EQ(shownRows(menu), expected);
    // A login launch builds the main window but does not show it.
    windows.sync();
    EXPECT_FALSE(windows.shownMain());
}

TEST_F(Tray, OpenShowsTheMainWindowAndBuildsANewOneAfterItWasClosed)
{
    App app{{"--autostart"}};
    const auto item = awaitItem();
    auto menu = watcher.menu(item);
    watcher.click(item, rowId(menu, "打开" + appName()));
    std::optional<Window> shown;
    ASSERT_TRUE(pumpUntil([&] { return (shown = windows.shownMain()).has_value(); })) << "no main window";
    EXPECT_EQ(windows.text(*shown, "_NET_WM_NAME"), appName());

    windows.close(*shown);
    // withRole also finds unmapped windows, so an empty list means the window was destroyed and
    // not just hidden.
    ASSERT_TRUE(pumpUntil([&] { return windows.withRole("consumer-main").empty(); })) << "the window stayed";
    EXPECT_FALSE(app.status()) << "closing the window ended the application";

    // The row's id comes from the menu read before the window was closed, so ids must still hold
    // afterwards.
    watcher.click(item, rowId(menu, "打开" + appName()));
    ASSERT_TRUE(pumpUntil([&] { return windows.shownMain().has_value(); })) << "no new main window";
    EXPECT_EQ(windows.withRole("consumer-main").size(), 1u);
}

TEST_F(Tray, QuitEndsTheProcessWithStatusZero)
{
    App app;
    const auto item = awaitItem();
    ASSERT_TRUE(pumpUntil([&] { return windows.shownMain().has_value(); })) << "an ordinary start shows the window";
    watcher.click(item, rowId(watcher.menu(item), "退出" + appName()));
    ASSERT_TRUE(pumpUntil([&] { return app.status().has_value(); }));
    EXPECT_EQ(*app.status(), 0);
}

TEST_F(Tray, ASecondLaunchShowsTheFirstOnesWindowAndEnds)
{
    App first{{"--autostart"}};
    const auto item = awaitItem();
    // Started only once the first one's item is registered, which settles which of the two is the
    // running application.
    App second;
    ASSERT_TRUE(pumpUntil([&] { return second.status().has_value(); }));
    EXPECT_EQ(*second.status(), 0);
    ASSERT_TRUE(pumpUntil([&] { return windows.shownMain().has_value(); }));
    EXPECT_EQ(watcher.items().size(), 1u);
    EXPECT_FALSE(first.status());
}

} // namespace
} // namespace velmora

/*
 * Drives ConsumerLaunchDelegate against a shared list of fake windows and reads the outcome back
 * from the fakes: which are visible, which were presented and how often they were brought to the
 * front. One table feeds launch arguments to willFinishLaunching and then calls hideLoginWindow;
 * the other arranges windows, calls reopen and checks its answer. The delegate holds the same list
 * as the test, so a case fills it first, then calls the delegate, then inspects the windows.
 */
#include "app/launch/ConsumerLaunchDelegate.h"

#include <gtest/gtest.h>

#include "identity/ApplicationIdentity.h"
#include "support/FakeApplicationWindows.h"

namespace velmora {
namespace {

using testing::FakeApplicationWindows;

// Test name suffixes may hold only letters, digits and underscores, so "a look-alike" becomes
// "a_look_alike". Names within one table must still differ after this, or registration fails.
std::string nameFor(std::string name)
{
    // The cast keeps isalnum defined for bytes above 127, which a plain char may hold as negative
    // values.
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

struct LoginCase {
    const char* name;
    std::vector<std::string> arguments;
    bool login;
};

class LoginLaunch : public ::testing::TestWithParam<LoginCase> { };

// Only a login launch hides the main windows, and only those: a window of another role or
// title stays as it is, and hiding never closes.
TEST_P(LoginLaunch, HidesEveryMainWindowOnlyAfterALoginLaunch)
{
    const auto& c = GetParam();
    auto windows = std::make_shared<FakeApplicationWindows>();
    // The first two count as main windows by role, the third by its title alone, since its role is
    // empty. The panel matches neither way.
    const auto main = windows->add("consumer-main", "x", true);
    const auto second = windows->add("consumer-main-2", "y", true);
    const auto titled = windows->add("", ApplicationIdentity::appName(), true);
    const auto other = windows->add("lookup-panel", "单词", true, true);
    ConsumerLaunchDelegate delegate{windows};
    delegate.willFinishLaunching(c.arguments);
    EXPECT_EQ(delegate.loginLaunch(), c.login);
    // Called in every case: after an ordinary launch it must do nothing, because the arguments
    // were judged earlier.
    delegate.hideLoginWindow();
    for (const auto& window : {main, second, titled})
        EXPECT_EQ(window->visible, !c.login) << window->windowRole << window->windowTitle;
    EXPECT_TRUE(other->visible);
    EXPECT_EQ(windows->list.size(), 4u);
}

// The flag must match a whole argument: "--autostart=no" and "autostart" together still make an
// ordinary launch.
INSTANTIATE_TEST_SUITE_P(Launch, LoginLaunch,
    ::testing::Values(LoginCase{"ordinary", {}, false}, LoginCase{"the autostart flag", {"--autostart"}, true},
        LoginCase{"the flag among others", {"--verbose", "--autostart"}, true},
        LoginCase{"a look-alike", {"--autostart=no", "autostart"}, false}),
    [](const auto& info) { return nameFor(info.param.name); });

TEST(Launch, TheLoginDecisionIsMadeOnce)
{
    auto windows = std::make_shared<FakeApplicationWindows>();
    ConsumerLaunchDelegate delegate{windows};
    delegate.willFinishLaunching({"--autostart"});
    // Judged afresh, the empty arguments would turn the answer to false; the first call has to
    // stand.
    delegate.willFinishLaunching({});
    EXPECT_TRUE(delegate.loginLaunch());
}

struct ReopenCase {
    const char* name;
    std::function<void(FakeApplicationWindows&)> windows;
    bool withOpener;
    // When true, broughtToFront must stay 0; when false it must be 1, even if no window could be
    // presented or opened.
    bool handledByDefault; // the answer
    const char* presented; // the role of the window brought back; "" none
    bool opened; // a new main window was asked for
};

class Reopen : public ::testing::TestWithParam<ReopenCase> { };

TEST_P(Reopen, BringsBackTheMainWindowWhenNoneIsInView)
{
    const auto& c = GetParam();
    auto windows = std::make_shared<FakeApplicationWindows>();
    c.windows(*windows);
    ConsumerLaunchDelegate delegate{windows};
    int opened = 0;
    if (c.withOpener)
        delegate.openMainWindow = [&opened] { ++opened; };

    EXPECT_EQ(delegate.reopen(), c.handledByDefault);
    // Roles are joined, so presenting two windows would give a longer string and fail the
    // comparison.
    std::string presented;
    for (const auto& window : windows->list) {
        if (window->presented > 0)
            presented += window->windowRole;
    }
    EXPECT_EQ(presented, c.presented);
    EXPECT_EQ(opened, c.opened ? 1 : 0);
    EXPECT_EQ(windows->broughtToFront, c.handledByDefault ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Launch, Reopen,
    ::testing::Values(
        ReopenCase{"a window in view", [](auto& w) { w.add("consumer-main", "", true); }, true, true, "", false},
        ReopenCase{"a hidden main window comes back",
            [](auto& w) {
                w.add("settings", "设置", false);
                w.add("consumer-main", "", false);
            },
            true, false, "consumer-main", false},
        ReopenCase{"the first main window, by title failing a role",
            [](auto& w) {
                // Matches by neither role nor title and is passed over. The next one matches by
                // title and wins over the later role match, so list order decides.
                w.add("", "别的", false);
                w.add("titled", ApplicationIdentity::appName(), false);
                w.add("consumer-main", "", false);
            },
            true, false, "titled", false},
        // The recording bar or the lookup panel in view is no window to return to.
        ReopenCase{"only a floating panel in view",
            [](auto& w) {
                w.add("recording-bar", "", true, true);
                w.add("consumer-main", "", false);
            },
            true, false, "consumer-main", false},
        ReopenCase{
            "no main window left", [](auto& w) { w.add("recording-bar", "", false, true); }, true, false, "", true},
        ReopenCase{"no main window and no opener", [](auto&) {}, false, false, "", false}),
    [](const auto& info) { return nameFor(info.param.name); });

} // namespace
} // namespace velmora

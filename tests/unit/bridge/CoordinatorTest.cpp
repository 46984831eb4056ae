/*
 * Changes the model, the window's visibility and a stepped clock, then counts the state objects
 * that the coordinator sends. Changes made in one turn are gathered into one queued push, so the
 * UI has to run until idle before a count means anything. "ready" causes the first push, with
 * revision 1, and later counts build on it. The permission tests advance the clock by whole
 * seconds, because the list is read again as time passes.
 */
#include "BridgeFixture.h"
#include "support/AccountTesting.h"
#include "support/LoginTesting.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

namespace velmora::testing {
namespace {

using ApprovedInterface::PermissionFlags;
using namespace std::chrono_literals;

TEST(BridgePushes, NothingReachesThePageBeforeReady)
{
    BridgeFixture f;
    std::vector<std::size_t> pushesWhenReady;
    // Stores the push count at the moment of the call. The single value 1 expected below shows
    // both that it was called once and that the first state had gone out before it.
    f.options.pageReady = [&] { pushesWhenReady.push_back(f.pushes()); };
    f.make();
    // Set before the page is ready and not lost: the first state after "ready" carries the text of
    // this notice.
    LoginTesting{f.model->login()}.notice() = LoginNotice{.kind = LoginNoticeKind::phoneInvalid, .isError = true};
    f.model->voice()->changed().announce();
    f.model->lookup().changed().announce();
    f.coordinator->becameActive();
    f.coordinator->sendLevel(0.5);
    f.harness.runUntilIdle();
    f.harness.clock.advance(3s);
    EXPECT_TRUE(f.host->scripts.empty());

    EXPECT_TRUE(pushesWhenReady.empty());

    f.post({{"action", "ready"}});
    ASSERT_EQ(f.pushes(), 1U);
    EXPECT_EQ(f.lastState()["revision"], 1);
    EXPECT_EQ(f.lastState()["loginNotice"], "请输入 11 位手机号。");
    // Told once the page has its first state, so a panel waiting on it shows content.
    EXPECT_EQ(pushesWhenReady, std::vector<std::size_t>{1});
}

TEST(BridgePushes, ManyChangesInOneTurnMakeOnePushThatSeesThemAll)
{
    BridgeFixture f;
    f.makeReady();
    const auto before = f.pushes();
    for (int i = 0; i < 10; ++i)
        AccountTesting{f.model->account()}.notice() = accountLine("notice " + std::to_string(i));
    AccountTesting{f.model->account()}.cardNotice() = CardNotice{.kind = CardNotice::Kind::noCard};
    f.harness.runUntilIdle();
    // Eleven changes, ten account notices and one card notice, end in one push. It reads the model
    // when it runs, so it shows "notice 9" and none of the earlier ones.
    ASSERT_EQ(f.pushes(), before + 1);
    EXPECT_EQ(f.lastState()["accountNotice"], accountNoticeText(accountLine("notice 9")));
    EXPECT_EQ(f.lastState()["cardNotice"], "现在没有可用的重置卡。");
}

TEST(BridgePushes, AChangeWhileQueuedJoinsThePushAndOneAfterItStartedMakesAnother)
{
    BridgeFixture f;
    f.makeReady();
    const auto before = f.pushes();
    AccountTesting{f.model->account()}.notice() = accountLine("first");
    // Queued behind the push's block: announced while the push is queued.
    boost::asio::post(f.harness.ui.executor(),
        [&] { AccountTesting{f.model->account()}.cardNotice() = CardNotice{.kind = CardNotice::Kind::noCard}; });
    f.harness.runUntilIdle();
    ASSERT_EQ(f.pushes(), before + 2);
    // The count before the changes is also the index of the first new state. That state was built
    // before the card notice was set, so its text is still empty.
    EXPECT_EQ(f.states()[before]["accountNotice"], accountNoticeText(accountLine("first")));
    EXPECT_EQ(f.states()[before]["cardNotice"], "");
    EXPECT_EQ(f.lastState()["cardNotice"], "现在没有可用的重置卡。");
}

TEST(BridgePushes, AHiddenMainWindowIsCaughtUpOnceWhenShownAgain)
{
    BridgeFixture f;
    f.makeReady();
    const auto before = f.pushes();
    f.host->setVisible(false);
    AccountTesting{f.model->account()}.notice() = accountLine("while hidden");
    f.harness.runUntilIdle();
    EXPECT_EQ(f.pushes(), before);
    EXPECT_TRUE(f.coordinator->stale());

    f.host->setVisible(true);
    f.harness.runUntilIdle();
    ASSERT_EQ(f.pushes(), before + 1);
    EXPECT_EQ(f.lastState()["accountNotice"], accountNoticeText(accountLine("while hidden")));
    EXPECT_FALSE(f.coordinator->stale());
    // The revision counts objects sent, never skipped pushes.
    EXPECT_EQ(f.lastState()["revision"], 2);

    // Shown again without a skipped push: nothing more.
    f.host->setVisible(true);
    f.harness.runUntilIdle();
    EXPECT_EQ(f.pushes(), before + 1);
}

TEST(BridgePushes, ThePanelPushesWhateverItsWindowReports)
{
    BridgeFixture f;
    f.makeReady(/*lookupPanel=*/true);
    f.host->setVisible(false);
    AccountTesting{f.model->account()}.notice() = accountLine("x");
    f.harness.runUntilIdle();
    // One push for "ready" and one for the notice, although the host reports itself hidden.
    EXPECT_EQ(f.pushes(), 2U);
    EXPECT_FALSE(f.coordinator->stale());
}

TEST(BridgePushes, BecomingActivePushesAtOnce)
{
    BridgeFixture f;
    f.makeReady();
    f.coordinator->becameActive();
    f.harness.runUntilIdle();
    EXPECT_EQ(f.pushes(), 2U);
}

TEST(BridgePushes, ADismantledBridgePushesNothingAndTakesNoMessage)
{
    BridgeFixture f;
    f.makeReady();
    const auto before = f.host->scripts.size();
    f.coordinator->dismantle();
    AccountTesting{f.model->account()}.notice() = accountLine("after");
    f.coordinator->becameActive();
    f.harness.runUntilIdle();
    f.harness.clock.advance(3s);
    // False means that nobody took the message. A "ready" would otherwise start the pushes again.
    EXPECT_FALSE(f.host->post(R"({"action":"ready"})"));
    EXPECT_EQ(f.host->scripts.size(), before);
}

TEST(BridgePushes, TheWindowsAndThePanelsPagesCountRevisionsApart)
{
    BridgeFixture f;
    f.makeReady();
    auto panelHost = std::make_shared<FakePageHost>(true);
    auto panel = ApprovedInterface::Coordinator::create(f.model, panelHost, f.options);
    panelHost->post(R"({"action":"ready"})");
    AccountTesting{f.model->account()}.notice() = accountLine("both");
    f.harness.runUntilIdle();
    // Each page counts its own "ready" as 1 and the shared notice as 2. With one common counter
    // the four objects would have reached 4.
    EXPECT_EQ(f.lastState()["revision"], 2);
    EXPECT_EQ(panel->revision(), 2);
    // The fixture's destructor dismantles its own coordinator only, so this one has to be
    // dismantled here.
    panel->dismantle();
}

// MARK: the permission poll

struct PollCase {
    const char* name;
    bool panel;
    bool grantedAtStart;
};

class PermissionPoll : public ::testing::TestWithParam<PollCase> { };

TEST_P(PermissionPoll, RemembersTheFirstListReportsGrantsFromTheWindowAndPushesOnChange)
{
    BridgeFixture f;
    // The probes hold shared pointers, so the test can change a value later and the lambdas stay
    // valid after these locals are gone, as the harness is destroyed after them.
    auto microphone = std::make_shared<MicrophoneAccess>(
        GetParam().grantedAtStart ? MicrophoneAccess::granted : MicrophoneAccess::notAsked);
    auto accessibility = std::make_shared<bool>(GetParam().grantedAtStart);
    f.harness.permissions = PermissionProbes{
        .microphone = [microphone] { return *microphone; },
        .accessibilityPermitted = [accessibility] { return *accessibility; },
        .screenPermitted = [accessibility] { return *accessibility; },
    };
    f.model = f.harness.make();
    f.harness.signIn(*f.model);
    f.harness.runUntilIdle();
    // Counted after signing in, so the requests of the sign-in itself are left out.
    const auto reportsBefore = f.harness.transport->requests().size();
    f.makeReady(GetParam().panel);
    const auto pushesAtReady = f.pushes();

    // The first list: no push; the window reports what is granted already.
    f.harness.clock.advance(1s);
    EXPECT_EQ(f.pushes(), pushesAtReady);
    const auto reportsAfterFirst = f.harness.transport->requests().size();
    const bool windowReports = !GetParam().panel && GetParam().grantedAtStart;
    // Three requests, one for each permission granted at the start. The panel sends none, even
    // with everything granted.
    EXPECT_EQ(reportsAfterFirst - reportsBefore, windowReports ? 3U : 0U);

    // Unchanged lists push nothing.
    f.harness.clock.advance(3s);
    EXPECT_EQ(f.pushes(), pushesAtReady);

    // One flag changes: one push within the next second, then quiet again.
    *microphone = GetParam().grantedAtStart ? MicrophoneAccess::denied : MicrophoneAccess::granted;
    f.harness.clock.advance(1s);
    ASSERT_EQ(f.pushes(), pushesAtReady + 1);
    EXPECT_EQ(f.lastState()["micPermission"], !GetParam().grantedAtStart);
    EXPECT_EQ(f.lastState()["micPermissionDenied"], GetParam().grantedAtStart);
    f.harness.clock.advance(2s);
    // The changed list has become the remembered one, so two more seconds add no push.
    EXPECT_EQ(f.pushes(), pushesAtReady + 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PermissionPoll,
    ::testing::Values(PollCase{"WindowGranted", false, true}, PollCase{"WindowNothing", false, false},
        PollCase{"PanelGranted", true, true}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(PermissionFlagsOfThePoll, ScreenSwitchNeedsTheAskedPreferenceAndTheDesktopsSwitch)
{
    struct Case {
        bool screen;
        bool asked;
        bool switchOn;
        bool expected;
    };
    // A granted screen gives true without any other condition. A refused one needs both the asked
    // preference and the desktop's switch: either of them alone gives false.
    for (const auto& c : {Case{true, false, false, true}, Case{false, false, true, false},
             Case{false, true, false, false}, Case{false, true, true, true}}) {
        BridgeFixture f;
        f.harness.permissions.screenPermitted = [c] { return c.screen; };
        if (c.asked)
            f.harness.store->set(ApprovedInterface::Coordinator::kScreenPermissionAskedKey, true);
        f.options.permissions.screenSwitchOn = [c] { return c.switchOn; };
        // No "ready" is needed, because permissions() is called directly and nothing has to reach
        // the page.
        f.make();
        const PermissionFlags flags = f.coordinator->permissions();
        EXPECT_EQ(flags[3], c.screen);
        EXPECT_EQ(flags[4], c.expected) << c.screen << c.asked << c.switchOn;
    }
}

} // namespace
} // namespace velmora::testing

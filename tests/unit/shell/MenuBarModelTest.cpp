/*
 * Checks the rows of the tray menu for several combinations of voice phase, sign-in and allowance.
 * menuBarRows() turns a MenuBarState into a list of rows, and render() flattens that list to short
 * strings, so one comparison covers a menu's texts, order and enabled marks. The rendered form
 * leaves out the actions, which the last test looks up by row id.
 */
#include <gtest/gtest.h>

#include "app/shell/MenuBarModel.h"

namespace velmora {
namespace {

using Phase = VoiceCoordinator::Phase;

// One row as the test reads it: "title" (a label), "[title]" (enabled button),
// "(title)" (disabled button), "--" (divider).
std::vector<std::string> render(const std::vector<MenuRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows) {
        // The enabled flag shows only on buttons; on a label or a divider it would go unnoticed
        // here.
        switch (row.kind) {
        case MenuRowKind::label:
            out.push_back(row.title);
            break;
        case MenuRowKind::button:
            out.push_back((row.enabled ? "[" : "(") + row.title + (row.enabled ? "]" : ")"));
            break;
        case MenuRowKind::divider:
            out.push_back("--");
            break;
        }
    }
    return out;
}

struct MenuCase {
    const char* name;
    Phase phase;
    bool signedIn;
    // False blocks starting, but not finishing a recording that is already running.
    bool canStart;
    std::vector<std::string> expected;
};

class MenuRows : public ::testing::TestWithParam<MenuCase> { };

TEST_P(MenuRows, FollowThePhaseTheAccountAndTheAllowance)
{
    const auto& c = GetParam();
    // The shortcut's keys are joined without a separator, which is why the voice row reads
    // CtrlAlt空格.
    const MenuBarState state{.appName = "墨川",
        .phase = c.phase,
        .signedIn = c.signedIn,
        .canStart = c.canStart,
        .voiceKeys = {"Ctrl", "Alt", "空格"}};
    EXPECT_EQ(render(menuBarRows(state)), c.expected);
}

// The hint below the voice row has two forms: signed out it asks the user to sign in, and signed
// in without allowance it says so, but only in phases where a start would otherwise be possible,
// here idle and failed. The cancel row appears while authorizing, recording or processing.
INSTANTIATE_TEST_SUITE_P(Tray, MenuRows,
    ::testing::Values(MenuCase{"SignedOut", Phase::idle, false, false,
                          {"墨川", "[打开墨川]", "(开始说话（CtrlAlt空格）)", "请先在主窗口登录", "--", "[退出墨川]"}},
        MenuCase{"SignedInWithAllowance", Phase::idle, true, true,
            {"墨川", "[打开墨川]", "[开始说话（CtrlAlt空格）]", "--", "[退出墨川]"}},
        MenuCase{"SignedInAllowanceUsedUp", Phase::idle, true, false,
            {"墨川", "[打开墨川]", "(开始说话（CtrlAlt空格）)", "转写额度用完了，刷新后可以继续", "--", "[退出墨川]"}},
        // Finishing a recording stays possible with the allowance used up.
        MenuCase{"RecordingWithoutAllowance", Phase::recording, true, false,
            {"墨川", "[打开墨川]", "[结束录音]", "[取消本次]", "--", "[退出墨川]"}},
        MenuCase{"Authorizing", Phase::authorizing, true, true,
            {"墨川", "[打开墨川]", "(开始说话（CtrlAlt空格）)", "[取消本次]", "--", "[退出墨川]"}},
        MenuCase{"Processing", Phase::processing, true, true,
            {"墨川", "[打开墨川]", "(开始说话（CtrlAlt空格）)", "[取消本次]", "--", "[退出墨川]"}},
        // A shown result is not cancelled from the menu.
        MenuCase{"Confirming", Phase::confirming, true, true,
            {"墨川", "[打开墨川]", "(开始说话（CtrlAlt空格）)", "--", "[退出墨川]"}},
        MenuCase{"CompletedIsNotBusy", Phase::completed, true, true,
            {"墨川", "[打开墨川]", "[开始说话（CtrlAlt空格）]", "--", "[退出墨川]"}},
        MenuCase{"FailedWithoutAllowance", Phase::failed, true, false,
            {"墨川", "[打开墨川]", "(开始说话（CtrlAlt空格）)", "转写额度用完了，刷新后可以继续", "--", "[退出墨川]"}}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(MenuRows, EachButtonCarriesItsAction)
{
    // The phase is left at its default, which must be one that allows a start, since the voice row
    // is expected to carry startFromShortcut.
    const auto idle = menuBarRows({.appName = "墨川", .signedIn = true, .canStart = true});
    const auto recording = menuBarRows({.appName = "墨川", .phase = Phase::recording, .signedIn = true});
    // Takes the first row with the id and gives none if there is no such row, so a row that is
    // missing fails the test as a wrong action.
    auto actionOf = [](const std::vector<MenuRow>& rows, MenuRowId id) {
        for (const auto& row : rows)
            if (row.id == id)
                return row.action;
        return MenuAction::none;
    };
    EXPECT_EQ(actionOf(idle, MenuRowId::open), MenuAction::openMainWindow);
    EXPECT_EQ(actionOf(idle, MenuRowId::voice), MenuAction::startFromShortcut);
    EXPECT_EQ(actionOf(idle, MenuRowId::quit), MenuAction::quit);
    // The voice row keeps its id while its action changes with the phase: start when idle, finish
    // while recording.
    EXPECT_EQ(actionOf(recording, MenuRowId::voice), MenuAction::finishRecording);
    EXPECT_EQ(actionOf(recording, MenuRowId::cancel), MenuAction::cancelSession);
}

} // namespace
} // namespace velmora

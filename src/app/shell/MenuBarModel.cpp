/*
 * Turns one snapshot of the voice phase, sign-in and allowance into the tray menu's rows, top to
 * bottom. The title, open, voice, divider and quit rows are in every result, while the cancel and
 * status rows are appended only when their conditions hold. Nothing is kept between calls.
 */
#include "app/shell/MenuBarModel.h"

namespace velmora {

std::vector<MenuRow> menuBarRows(const MenuBarState& state)
{
    using Phase = VoiceCoordinator::Phase;
    const bool recording = state.phase == Phase::recording;
    const bool busy = isBusy(state.phase);

    std::vector<MenuRow> rows;
    rows.push_back({MenuRowId::title, MenuRowKind::label, state.appName, false, MenuAction::none});
    rows.push_back({MenuRowId::open, MenuRowKind::button, "打开" + state.appName, true, MenuAction::openMainWindow});
    if (recording) {
        // Finishing is always possible, even with the allowance used up.
        rows.push_back({MenuRowId::voice, MenuRowKind::button, "结束录音", true, MenuAction::finishRecording});
    } else {
        std::string keys;
        for (const auto& key : state.voiceKeys)
            keys += key;
        // The labels are joined without a separator, so "Ctrl" and "K" give "CtrlK". When no start
        // is possible the row stays in place, greyed out.
        rows.push_back({MenuRowId::voice, MenuRowKind::button, "开始说话（" + keys + "）", state.canStart && !busy,
            MenuAction::startFromShortcut});
    }
    if (busy && state.phase != Phase::confirming)
        rows.push_back({MenuRowId::cancel, MenuRowKind::button, "取消本次", true, MenuAction::cancelSession});
    // Being signed out takes precedence, so at most one status row appears.
    if (!state.signedIn)
        rows.push_back({MenuRowId::status, MenuRowKind::label, "请先在主窗口登录", false, MenuAction::none});
    else if (!state.canStart && !busy)
        rows.push_back(
            {MenuRowId::status, MenuRowKind::label, "转写额度用完了，刷新后可以继续", false, MenuAction::none});
    rows.push_back({MenuRowId::divider, MenuRowKind::divider, "", false, MenuAction::none});
    rows.push_back({MenuRowId::quit, MenuRowKind::button, "退出" + state.appName, true, MenuAction::quit});
    return rows;
}

} // namespace velmora

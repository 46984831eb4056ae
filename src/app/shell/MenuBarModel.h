#pragma once

#include <string>
#include <vector>

#include "voice/VoiceCoordinator.h"

namespace velmora {

// What the tray menu shows, read from the model and the voice coordinator.
struct MenuBarState {
    std::string appName;
    VoiceCoordinator::Phase phase = VoiceCoordinator::Phase::idle;
    bool signedIn = false;
    // The model would start a dictation from the shortcut now.
    bool canStart = false;
    // The voice shortcut's key labels, in order.
    std::vector<std::string> voiceKeys;
};

// The menu's fixed places; a row not shown is absent from `menuBarRows`.
enum class MenuRowId { title, open, voice, cancel, status, divider, quit };
enum class MenuRowKind { label, button, divider };
enum class MenuAction { none, openMainWindow, finishRecording, startFromShortcut, cancelSession, quit };

struct MenuRow {
    MenuRowId id = MenuRowId::title;
    MenuRowKind kind = MenuRowKind::label;
    std::string title;
    bool enabled = false;
    MenuAction action = MenuAction::none;
    bool operator==(const MenuRow&) const = default;
};

// The rows shown, top to bottom. Pure: the tray rebuilds its menu from it on every change.
[[nodiscard]] std::vector<MenuRow> menuBarRows(const MenuBarState& state);

} // namespace velmora

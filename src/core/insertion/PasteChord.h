#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "insertion/Clipboard.h"
#include "insertion/KeyInjector.h"

namespace velmora {

// How a window is asked to paste. Most take Ctrl+V; terminals keep Ctrl+V for the program
// inside and paste on Ctrl+Shift+V; xterm and its kin paste only the primary selection,
// with Shift+Insert.
enum class PasteChord { controlV, controlShiftV, shiftInsert };

// The chord for a window of class `windowClass` (WM_CLASS; case does not matter). A
// terminal the list does not know (`terminal`: its accessible role or its process says
// so) gets Shift+Insert with both selections, which terminals paste one or the other of;
// Ctrl+V would go to the program inside.
[[nodiscard]] PasteChord pasteChordFor(std::string_view windowClass, bool terminal = false);
// Whether `windowClass` names a terminal the list knows.
[[nodiscard]] bool isKnownTerminal(std::string_view windowClass);

// The selections that must hold the text for `chord`: the clipboard, and for
// Shift+Insert the primary selection too (xterm pastes PRIMARY, urxvt may be set to
// CLIPBOARD).
[[nodiscard]] std::vector<Selection> selectionsFor(PasteChord chord);

// The events of `chord`: modifiers down, the key down and up, modifiers up in reverse.
// Empty when synthetic keys are unavailable or the layout lacks one of the keys.
[[nodiscard]] std::optional<std::vector<KeyEvent>> pasteEvents(KeyInjector& keys, PasteChord chord);

} // namespace velmora

/*
 * Chooses the key chord that pastes into a given window, the selections that must hold the text
 * for it, and the key events that perform it. The window class decides first, through two lists of
 * lower-case names; the caller's `terminal` flag matters only for classes in neither list.
 * Building the events only reads key codes from the injector; posting them is left to the caller.
 */
#include "insertion/PasteChord.h"

#include <algorithm>
#include <array>
#include <string>

namespace velmora {

namespace {

// Folds ASCII letters only, independent of the locale; other bytes, UTF-8 sequences included, pass
// unchanged.
std::string lower(std::string_view text)
{
    std::string result{text};
    std::ranges::transform(result, result.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return result;
}

// Window classes of terminals that paste on Ctrl+Shift+V, in lower case.
constexpr std::array<std::string_view, 17> kTerminals = {"xfce4-terminal", "gnome-terminal", "gnome-terminal-server",
    "konsole", "tilix", "terminator", "lxterminal", "mate-terminal", "qterminal", "terminology", "sakura", "guake",
    "tilda", "alacritty", "kitty", "deepin-terminal", "org.gnome.console"};
// Window classes of xterm and its kin, which paste with Shift+Insert.
constexpr std::array<std::string_view, 5> kXtermLike = {"xterm", "uxterm", "urxvt", "rxvt", "urxvt-unicode"};

} // namespace

PasteChord pasteChordFor(std::string_view windowClass, bool terminal)
{
    const auto name = lower(windowClass);
    if (std::ranges::find(kXtermLike, name) != kXtermLike.end())
        return PasteChord::shiftInsert;
    if (std::ranges::find(kTerminals, name) != kTerminals.end())
        return PasteChord::controlShiftV;
    // An unlisted class with `terminal` set gets Shift+Insert, because Ctrl+V in a terminal
    // usually goes to the program as a control character. "Mousepad" without the flag gets Ctrl+V.
    return terminal ? PasteChord::shiftInsert : PasteChord::controlV;
}

bool isKnownTerminal(std::string_view windowClass)
{
    const auto name = lower(windowClass);
    return std::ranges::find(kXtermLike, name) != kXtermLike.end()
        || std::ranges::find(kTerminals, name) != kTerminals.end();
}

std::vector<Selection> selectionsFor(PasteChord chord)
{
    // xterm's Shift+Insert normally takes the primary selection, while other programs read the
    // clipboard for it, so both are named.
    if (chord == PasteChord::shiftInsert)
        return {Selection::clipboard, Selection::primary};
    return {Selection::clipboard};
}

std::optional<std::vector<KeyEvent>> pasteEvents(KeyInjector& keys, PasteChord chord)
{
    if (!keys.available())
        return std::nullopt;
    std::vector<PasteKey> modifiers;
    PasteKey key = PasteKey::v;
    switch (chord) {
    case PasteChord::controlV:
        modifiers = {PasteKey::control};
        break;
    case PasteChord::controlShiftV:
        modifiers = {PasteKey::control, PasteKey::shift};
        break;
    case PasteChord::shiftInsert:
        modifiers = {PasteKey::shift};
        key = PasteKey::insert;
        break;
    }
    // Every key code is looked up before any event is built, so a layout lacking one key yields
    // nothing instead of a partial chord.
    std::vector<std::uint32_t> modifierCodes;
    for (const auto modifier : modifiers) {
        const auto code = keys.keycode(modifier);
        if (!code)
            return std::nullopt;
        modifierCodes.push_back(*code);
    }
    const auto keyCode = keys.keycode(key);
    if (!keyCode)
        return std::nullopt;

    std::vector<KeyEvent> events;
    for (const auto code : modifierCodes)
        events.push_back({code, true});
    events.push_back({*keyCode, true});
    events.push_back({*keyCode, false});
    // Modifiers go up in reverse order, after the main key, so each press has its release.
    // Ctrl+Shift+V gives six events: Ctrl, Shift, V down, then V, Shift, Ctrl up.
    for (auto it = modifierCodes.rbegin(); it != modifierCodes.rend(); ++it)
        events.push_back({*it, false});
    return events;
}

} // namespace velmora

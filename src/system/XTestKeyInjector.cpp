#include "system/XTestKeyInjector.h"

#include <algorithm>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "system/X11Connection.h"

namespace velmora {

XTestKeyInjector::XTestKeyInjector() : m_x(std::make_unique<X11Connection>())
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    m_hasXTest = XTestQueryExtension(m_x->display(), &event, &error, &major, &minor) != 0;
}

XTestKeyInjector::~XTestKeyInjector() = default;

std::optional<std::uint32_t> XTestKeyInjector::keycode(PasteKey key)
{
    KeySym symbol = NoSymbol;
    switch (key) {
    case PasteKey::control:
        symbol = XK_Control_L;
        break;
    case PasteKey::shift:
        symbol = XK_Shift_L;
        break;
    case PasteKey::v:
        symbol = XK_v;
        break;
    case PasteKey::insert:
        symbol = XK_Insert;
        break;
    }
    const KeyCode code = XKeysymToKeycode(m_x->display(), symbol);
    if (code == 0)
        return std::nullopt;
    return code;
}

namespace {

// The modifier keys the server has down now: the user may still hold those of the voice
// shortcut when the text comes back, and Ctrl+V with Alt and Super held is another chord.
// Lock keys are left alone: pressing one again would toggle it.
std::vector<KeyCode> heldModifiers(Display* display)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    std::vector<KeyCode> held;
    if (!map)
        return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code == 0 || (keys[code / 8] & (1 << (code % 8))) == 0)
            continue;
        const KeySym symbol = XkbKeycodeToKeysym(display, code, 0, 0);
        if (symbol == XK_Caps_Lock || symbol == XK_Num_Lock || symbol == XK_Shift_Lock || symbol == XK_Scroll_Lock)
            continue;
        if (std::find(held.begin(), held.end(), code) == held.end())
            held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

} // namespace

bool XTestKeyInjector::keysHeld()
{
    char keys[32] = {};
    XQueryKeymap(m_x->display(), keys);
    XModifierKeymap* map = XGetModifierMapping(m_x->display());
    const auto isModifier = [map](unsigned code) {
        for (int i = 0; map && i < 8 * map->max_keypermod; ++i) {
            if (map->modifiermap[i] == code)
                return true;
        }
        return false;
    };
    bool held = false;
    for (unsigned code = 8; code < 256 && !held; ++code)
        held = (keys[code / 8] & (1 << (code % 8))) != 0 && !isModifier(code);
    if (map)
        XFreeModifiermap(map);
    return held;
}

void XTestKeyInjector::post(std::span<const KeyEvent> events)
{
    // Held modifiers are let go for the chord and pressed again after it, in one batch, so
    // the window sees exactly the chord and the user's keys are as they were.
    const auto held = heldModifiers(m_x->display());
    for (const auto code : held)
        XTestFakeKeyEvent(m_x->display(), code, False, CurrentTime);
    for (const auto& event : events)
        XTestFakeKeyEvent(m_x->display(), event.keycode, event.down ? True : False, CurrentTime);
    for (const auto code : held)
        XTestFakeKeyEvent(m_x->display(), code, True, CurrentTime);
    m_x->flush();
}

} // namespace velmora

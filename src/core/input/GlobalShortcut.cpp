#include "input/GlobalShortcut.h"

#include <utility>

#include "input/ShortcutError.h"
#include "support/Log.h"

namespace velmora {

GlobalShortcut::GlobalShortcut(Kind kind, HotKeys& hotKeys) : m_kind(kind), m_hotKeys(hotKeys)
{
}

GlobalShortcut::~GlobalShortcut()
{
    // The handler points at this object: it goes with it.
    unregister();
}

void GlobalShortcut::registerCombo(ShortcutCombo combo)
{
    // The new hot key is held before the old one is let go.
    m_hotKey = m_hotKeys.registerHotKey(
        combo, [this](HotKeyTransition transition) { handle(transition); }, m_hotKey.get());
    m_isPressed = false;
}

void GlobalShortcut::unregister() noexcept
{
    m_hotKey.reset();
    m_isPressed = false;
}

void GlobalShortcut::handle(HotKeyTransition transition)
{
    if (transition == HotKeyTransition::released) {
        m_isPressed = false;
        return;
    }
    // Both shortcuts act once per press: a held key repeats its press.
    if (std::exchange(m_isPressed, true))
        return;
    if (m_kind == Kind::voice)
        logDefault(LogCategory::shortcut, "Voice shortcut pressed");
    if (action)
        action();
}

} // namespace velmora

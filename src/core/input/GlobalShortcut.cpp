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

std::uint32_t GlobalShortcut::signature() const noexcept
{
    return m_kind == Kind::voice ? voiceSignature : lookupSignature;
}

void GlobalShortcut::registerCombo(ShortcutCombo combo)
{
    if (!m_handler)
        m_handler = m_hotKeys.installHandler([this](const HotKeyEvent& event) { return handle(event); });
    const HotKeyID id{signature(), m_identity + 1};
    auto hotKey = m_hotKeys.registerHotKey(combo, id);
    // The new hot key is held before the old one is let go.
    m_hotKey = std::move(hotKey);
    m_identity += 1;
    m_isPressed = false;
}

void GlobalShortcut::unregister() noexcept
{
    m_hotKey.reset();
    m_handler.reset();
    m_isPressed = false;
}

bool GlobalShortcut::handle(const HotKeyEvent& event)
{
    if (event.id.signature != signature() || event.id.number != m_identity || !m_hotKey)
        return false; // another shortcut's, or one this shortcut has replaced
    if (event.kind == HotKeyEvent::Kind::released) {
        m_isPressed = false;
        return true;
    }
    // Both shortcuts act once per press: a held key repeats its press.
    if (std::exchange(m_isPressed, true))
        return true;
    if (m_kind == Kind::voice)
        logDefault(LogCategory::shortcut, "Voice shortcut pressed");
    if (action)
        action();
    return true;
}

} // namespace velmora

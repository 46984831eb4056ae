#include "system/X11HotKeys.h"

#include <utility>
#include <vector>

#include <X11/Xlib.h>

#include "input/ShortcutError.h"
#include "support/Log.h"
#include "system/X11Keyboard.h"

namespace velmora {

class X11HotKeys::Handle final : public InputRegistration {
public:
    Handle(X11HotKeys& owner, std::size_t key, bool isHandler) : m_owner(owner), m_key(key), m_isHandler(isHandler) { }
    ~Handle() override
    {
        if (m_isHandler)
            m_owner.m_handlers.erase(m_key);
        else
            m_owner.release(m_key);
    }

private:
    X11HotKeys& m_owner;
    std::size_t m_key;
    bool m_isHandler;
};

X11HotKeys::X11HotKeys(X11Keyboard& keyboard) : m_keyboard(keyboard)
{
    m_keyListener = m_keyboard.addKeyListener(
        [this](const X11Keyboard::KeyEvent& key) { onKey(key.keycode, key.state, key.press); });
    m_mappingListener = m_keyboard.addMappingListener([this] { regrabAll(); });
}

X11HotKeys::~X11HotKeys()
{
    m_keyboard.removeKeyListener(m_keyListener);
    m_keyboard.removeMappingListener(m_mappingListener);
    for (const auto& [grab, count] : m_grabs)
        m_keyboard.ungrabKey(grab.keycode, grab.mask);
}

std::unique_ptr<InputRegistration> X11HotKeys::installHandler(Handler handler)
{
    const auto key = m_next++;
    m_handlers.emplace(key, std::move(handler));
    return std::make_unique<Handle>(*this, key, true);
}

std::optional<X11HotKeys::Grab> X11HotKeys::resolve(ShortcutCombo combo) const
{
    // Physical keys by XKB name, never through a keysym of the current layout.
    const auto name = xkbKeyName(combo.keyCode);
    const unsigned keycode = name ? m_keyboard.keycode(*name) : 0;
    const auto mask = m_keyboard.xModifiers(combo.modifiers);
    if (keycode == 0 || !mask)
        return std::nullopt;
    return Grab{keycode, *mask};
}

std::unique_ptr<InputRegistration> X11HotKeys::registerHotKey(ShortcutCombo combo, HotKeyID id)
{
    if (combo.isModifierOnly())
        throw ShortcutError{ShortcutError::Kind::unavailable}; // a tap, not a hot key
    const auto grab = resolve(combo);
    if (!grab)
        throw ShortcutError{ShortcutError::Kind::unavailable};
    for (const auto& [key, registration] : m_registrations) {
        if (registration.grab == grab && registration.id.signature != id.signature)
            throw ShortcutError{ShortcutError::Kind::occupied};
    }
    auto& count = m_grabs[*grab];
    if (count == 0) {
        const int error = m_keyboard.grabKey(grab->keycode, grab->mask);
        if (error != 0) {
            m_grabs.erase(*grab);
            throw ShortcutError{error == BadAccess ? ShortcutError::Kind::occupied : ShortcutError::Kind::unavailable};
        }
    }
    ++count;
    const auto key = m_next++;
    m_registrations.emplace(key, Registration{combo, id, grab});
    return std::make_unique<Handle>(*this, key, false);
}

void X11HotKeys::release(std::size_t key)
{
    const auto found = m_registrations.find(key);
    if (found == m_registrations.end())
        return;
    const auto grab = found->second.grab;
    m_registrations.erase(found);
    if (!grab)
        return;
    // Another registration of the same signature may still hold it (a re-registration).
    if (const auto held = m_grabs.find(*grab); held != m_grabs.end() && --held->second == 0) {
        m_grabs.erase(held);
        m_keyboard.ungrabKey(grab->keycode, grab->mask);
    }
}

void X11HotKeys::regrabAll()
{
    for (const auto& [grab, count] : m_grabs)
        m_keyboard.ungrabKey(grab.keycode, grab.mask);
    m_grabs.clear();
    m_pressed.clear();
    for (auto& [key, registration] : m_registrations) {
        registration.grab = resolve(registration.combo);
        if (!registration.grab)
            continue;
        auto& count = m_grabs[*registration.grab];
        if (count == 0) {
            if (const int error = m_keyboard.grabKey(registration.grab->keycode, registration.grab->mask)) {
                logDefault(LogCategory::shortcut,
                    "Shortcut lost after a keyboard change: " + registration.combo.title() + ", X error "
                        + std::to_string(error));
                m_grabs.erase(*registration.grab);
                registration.grab.reset();
                continue;
            }
        }
        ++count;
    }
}

void X11HotKeys::onKey(unsigned keycode, unsigned state, bool press)
{
    if (!press) {
        // The release may come with other modifiers than the press (one let go first).
        const auto pressed = m_pressed.find(keycode);
        if (pressed == m_pressed.end())
            return;
        const auto id = pressed->second;
        m_pressed.erase(pressed);
        dispatch(HotKeyEvent{id, HotKeyEvent::Kind::released});
        return;
    }
    const Grab grab{keycode, state & m_keyboard.relevantModifiers()};
    std::optional<HotKeyID> id;
    // The newest registration of the combination is the current one.
    for (const auto& [key, registration] : m_registrations) {
        if (registration.grab == grab)
            id = registration.id;
    }
    if (!id)
        return;
    m_pressed.insert_or_assign(keycode, *id);
    dispatch(HotKeyEvent{*id, HotKeyEvent::Kind::pressed});
}

void X11HotKeys::dispatch(const HotKeyEvent& event)
{
    // A handler may install or remove handlers while it runs: each one still installed
    // when its turn comes is called, and a copy of it, as its owner may go meanwhile.
    std::vector<std::size_t> keys;
    for (const auto& [key, handler] : m_handlers)
        keys.push_back(key);
    for (const auto key : keys) {
        const auto found = m_handlers.find(key);
        if (found == m_handlers.end())
            continue;
        const auto handler = found->second;
        handler(event);
    }
}

} // namespace velmora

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
    Handle(X11HotKeys& owner, std::size_t key) : m_owner(owner), m_key(key) { }
    ~Handle() override { m_owner.release(m_key); }

    [[nodiscard]] bool belongsTo(const X11HotKeys& owner) const { return &m_owner == &owner; }
    [[nodiscard]] std::size_t key() const { return m_key; }

private:
    X11HotKeys& m_owner;
    std::size_t m_key;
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
    for (const auto& [grab, holders] : m_grabs)
        m_keyboard.ungrabKey(grab.keycode, grab.mask);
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

std::unique_ptr<InputRegistration> X11HotKeys::registerHotKey(
    ShortcutCombo combo, Handler handler, const InputRegistration* replacing)
{
    if (combo.isModifierOnly())
        throw ShortcutError{ShortcutError::Kind::unavailable}; // a tap, not a hot key
    const auto grab = resolve(combo);
    if (!grab)
        throw ShortcutError{ShortcutError::Kind::unavailable};
    const auto* replaced = dynamic_cast<const Handle*>(replacing);
    auto held = m_grabs.find(*grab);
    if (held != m_grabs.end()) {
        // Only the registration this one replaces may share the grab.
        const auto& holders = held->second;
        if (!replaced || !replaced->belongsTo(*this) || holders.size() != 1 || holders.front() != replaced->key())
            throw ShortcutError{ShortcutError::Kind::occupied};
    } else {
        const int error = m_keyboard.grabKey(grab->keycode, grab->mask);
        if (error != 0)
            throw ShortcutError{error == BadAccess ? ShortcutError::Kind::occupied : ShortcutError::Kind::unavailable};
        held = m_grabs.emplace(*grab, std::vector<std::size_t>{}).first;
    }
    const auto key = m_next++;
    held->second.push_back(key);
    m_registrations.emplace(key, Registration{combo, std::move(handler), grab});
    return std::make_unique<Handle>(*this, key);
}

void X11HotKeys::release(std::size_t key)
{
    const auto found = m_registrations.find(key);
    if (found == m_registrations.end())
        return;
    const auto grab = found->second.grab;
    m_registrations.erase(found);
    std::erase_if(m_pressed, [key](const auto& pressed) { return pressed.second == key; });
    if (!grab)
        return;
    // The registration replacing this one may still hold it.
    if (const auto held = m_grabs.find(*grab); held != m_grabs.end()) {
        std::erase(held->second, key);
        if (held->second.empty()) {
            m_grabs.erase(held);
            m_keyboard.ungrabKey(grab->keycode, grab->mask);
        }
    }
}

void X11HotKeys::regrabAll()
{
    // A key the change left where it was keeps its grab throughout. Letting it go and
    // taking it again loses a press typed in between, and the notice comes just then: the
    // X server sends it on the first key from another keyboard, a typed paste's included.
    const auto before = std::exchange(m_grabs, {});
    for (auto& [key, registration] : m_registrations) {
        registration.grab = resolve(registration.combo);
        if (registration.grab)
            m_grabs[*registration.grab].push_back(key);
    }
    // Stale grabs go first: one may be the combination another registration moves to.
    for (const auto& [grab, holders] : before) {
        if (!m_grabs.contains(grab))
            m_keyboard.ungrabKey(grab.keycode, grab.mask);
    }
    for (auto held = m_grabs.begin(); held != m_grabs.end();) {
        const auto& [grab, holders] = *held;
        const int error = m_keyboard.grabKey(grab.keycode, grab.mask);
        if (error == 0) {
            ++held;
            continue;
        }
        for (const auto key : holders) {
            auto& registration = m_registrations.at(key);
            logDefault(LogCategory::shortcut,
                "Shortcut lost after a keyboard change: " + registration.combo.title() + ", X error "
                    + std::to_string(error));
            registration.grab.reset();
        }
        held = m_grabs.erase(held);
    }
    // A held key whose grab moved will not bring its release here: it ends now, or its
    // shortcut would take the next press for a repeat.
    std::vector<std::size_t> ended;
    for (auto pressed = m_pressed.begin(); pressed != m_pressed.end();) {
        const auto found = m_registrations.find(pressed->second);
        const bool kept
            = found != m_registrations.end() && found->second.grab && found->second.grab->keycode == pressed->first;
        if (kept) {
            ++pressed;
            continue;
        }
        ended.push_back(pressed->second);
        pressed = m_pressed.erase(pressed);
    }
    for (const auto key : ended)
        dispatch(key, HotKeyTransition::released);
}

void X11HotKeys::onKey(unsigned keycode, unsigned state, bool press)
{
    if (!press) {
        // The release may come with other modifiers than the press (one let go first).
        const auto pressed = m_pressed.find(keycode);
        if (pressed == m_pressed.end())
            return;
        const auto key = pressed->second;
        m_pressed.erase(pressed);
        dispatch(key, HotKeyTransition::released);
        return;
    }
    const auto held = m_grabs.find(Grab{keycode, state & m_keyboard.relevantModifiers()});
    if (held == m_grabs.end() || held->second.empty())
        return;
    // The newest registration of the combination is the current one.
    const auto key = held->second.back();
    m_pressed.insert_or_assign(keycode, key);
    dispatch(key, HotKeyTransition::pressed);
}

void X11HotKeys::dispatch(std::size_t key, HotKeyTransition transition)
{
    const auto found = m_registrations.find(key);
    if (found == m_registrations.end() || !found->second.handler)
        return;
    // A copy: the handler may drop its own registration while it runs.
    const auto handler = found->second.handler;
    handler(transition);
}

} // namespace velmora

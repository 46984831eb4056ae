/*
 * Turns raw XInput2 key and button events into ModifierTapInput reports. The constructor selects
 * the events on the root window of the monitor's own X11Keyboard, which hands them to onEvent
 * through its event listener; report then passes each input to the installed listeners.
 * m_modifierKeys says which keycodes are modifiers and m_down which of those are pressed, and a
 * mapping change resets both together.
 */
#include "system/X11InputMonitors.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "input/ShortcutCombo.h"
#include "system/X11Keyboard.h"

namespace velmora {

// Dropping the handle removes its listener. It refers to the owner's listener table, so the owner
// must outlive it.
class X11InputMonitors::Handle final : public InputRegistration {
public:
    Handle(X11InputMonitors& owner, std::size_t key) : m_owner(owner), m_key(key) { }
    ~Handle() override { m_owner.m_listeners.erase(m_key); }

private:
    X11InputMonitors& m_owner;
    std::size_t m_key;
};

X11InputMonitors::X11InputMonitors(const char* displayName, _GMainContext* context)
    : m_keyboard(std::make_unique<X11Keyboard>(displayName, context))
{
    auto* display = m_keyboard->connection().display();
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    // m_opcode is set only once the version query and the selection have both succeeded. Otherwise
    // it stays -1, onEvent ignores what it gets and install returns an empty list.
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
        && XIQueryVersion(display, &major, &minor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        if (m_keyboard->connection().trapErrors(
                [&] { XISelectEvents(display, m_keyboard->connection().root(), &mask, 1); })
            == 0)
            m_opcode = opcode;
    }
    loadModifierKeys();
    m_eventListener = m_keyboard->addEventListener([this](const XEvent& event) { onEvent(event); });
    m_mappingListener = m_keyboard->addMappingListener([this] { loadModifierKeys(); });
}

X11InputMonitors::~X11InputMonitors()
{
    m_keyboard->removeEventListener(m_eventListener);
    m_keyboard->removeMappingListener(m_mappingListener);
}

void X11InputMonitors::loadModifierKeys()
{
    // Pressed keys are forgotten with the old keycodes: onEvent looks up every member of m_down
    // with at(), which would throw for a keycode the new map lacks.
    m_modifierKeys.clear();
    m_down.clear();
    for (const std::uint32_t code : {54u, 55u, 56u, 57u, 58u, 59u, 60u, 61u, 62u}) {
        if (const auto keycode = m_keyboard->keycode(*xkbKeyName(code)))
            m_modifierKeys.emplace(keycode, code);
    }
}

std::vector<std::unique_ptr<InputRegistration>> X11InputMonitors::install(Listener listener)
{
    std::vector<std::unique_ptr<InputRegistration>> installed;
    if (m_opcode < 0)
        return installed;
    const auto key = m_next++;
    m_listeners.emplace(key, std::move(listener));
    installed.push_back(std::make_unique<Handle>(*this, key));
    return installed;
}

void X11InputMonitors::onEvent(const XEvent& received)
{
    if (received.type != GenericEvent || received.xcookie.extension != m_opcode)
        return;
    auto* display = m_keyboard->connection().display();
    // XGetEventData fills in the cookie it is given, so it works on a copy of the const event.
    // Data it fetched must be freed, which Release does on every way out, a throwing listener
    // included.
    XGenericEventCookie cookie = received.xcookie;
    if (!XGetEventData(display, &cookie))
        return;
    struct Release {
        Display* display;
        XGenericEventCookie* cookie;
        ~Release() { XFreeEventData(display, cookie); }
    } const release{display, &cookie};
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    ++m_rawEvents;
    const auto detail = static_cast<unsigned>(raw->detail);
    switch (cookie.evtype) {
    case XI_RawButtonPress:
        if (detail < 4 || detail > 7) // 4 to 7 scroll
            report(ModifierTapInput{});
        break;
    case XI_RawKeyPress:
    case XI_RawKeyRelease: {
        const bool press = cookie.evtype == XI_RawKeyPress;
        const auto modifier = m_modifierKeys.find(detail);
        if (modifier == m_modifierKeys.end()) {
            if (press)
                report(ModifierTapInput{});
            break;
        }
        // A repeated press of a held modifier changes nothing.
        if (press ? !m_down.insert(detail).second : m_down.erase(detail) == 0)
            break;
        // Rebuilt from all pressed modifier keys rather than toggled: when two keys give the same
        // bit, letting one go leaves the bit set.
        std::uint32_t held = 0;
        for (const auto down : m_down) {
            if (const auto bit = ShortcutCombo::modifierBit(m_modifierKeys.at(down)))
                held |= *bit;
        }
        report(ModifierTapInput{.isModifierChange = true, .keyCode = modifier->second, .held = held});
        break;
    }
    default:
        break;
    }
}

void X11InputMonitors::report(const ModifierTapInput& input)
{
    // A copy, so a listener that drops its handle while it runs does not disturb the loop.
    const auto listeners = m_listeners;
    for (const auto& [key, listener] : listeners)
        listener(input, MonitorScope::global);
}

} // namespace velmora

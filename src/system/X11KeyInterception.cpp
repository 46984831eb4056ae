#include "system/X11KeyInterception.h"

#include <utility>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "input/EscapeKeyWatcher.h"
#include "input/ShortcutCombo.h"
#include "support/Log.h"
#include "system/X11Keyboard.h"

namespace velmora {
namespace {

class EscapeGrab final : public KeyTap {
public:
    EscapeGrab(X11Keyboard& keyboard, unsigned keycode, KeyInterception::Filter filter)
        : m_keyboard(keyboard), m_keycode(keycode), m_filter(std::move(filter))
    {
        m_listener = m_keyboard.addKeyListener([this](const X11Keyboard::KeyEvent& key) { onKey(key); });
        m_mappingListener = m_keyboard.addMappingListener([this] { regrab(); });
    }
    ~EscapeGrab() override
    {
        m_keyboard.removeKeyListener(m_listener);
        m_keyboard.removeMappingListener(m_mappingListener);
        m_keyboard.ungrabKey(m_keycode, 0);
    }

    // The grab was taken before this was made; a grab cannot be switched off by the
    // desktop, so there is nothing to enable.
    void enable() override { }

private:
    // After a keyboard mapping change, for the new keymap's Escape and lock variants.
    // Escape staying where it was keeps its grab throughout, so no press slips past.
    void regrab()
    {
        const auto keycode = m_keyboard.keycode(*xkbKeyName(EscapeKeyWatcher::escapeKeyCode));
        if (keycode != m_keycode) {
            m_keyboard.ungrabKey(m_keycode, 0);
            m_down = false;
            m_keycode = keycode;
        }
        if (m_keycode == 0)
            return;
        if (const int error = m_keyboard.grabKey(m_keycode, 0)) {
            logDefault(
                LogCategory::shortcut, "Escape lost after a keyboard change (X error " + std::to_string(error) + ")");
        }
    }

    void onKey(const X11Keyboard::KeyEvent& key)
    {
        if (m_keycode == 0 || key.keycode != m_keycode)
            return;
        const bool repeat = key.press && m_down;
        m_down = key.press;
        const InterceptedKey intercepted{
            .keyCode = EscapeKeyWatcher::escapeKeyCode,
            .held = m_keyboard.storedModifiers(key.state),
            .down = key.press,
            .autorepeat = repeat,
        };
        // The grab has already taken the key from everyone else: the disposition is moot.
        static_cast<void>(m_filter(intercepted));
    }

    X11Keyboard& m_keyboard;
    unsigned m_keycode;
    KeyInterception::Filter m_filter;
    std::size_t m_listener = 0;
    std::size_t m_mappingListener = 0;
    bool m_down = false;
};

// GDK has one event handler per process; this one sits in front of GTK's while it lives.
class OwnWindowsMonitor final : public InputRegistration {
public:
    OwnWindowsMonitor(unsigned escapeKeycode, KeyInterception::Filter filter)
        : m_escapeKeycode(escapeKeycode), m_filter(std::move(filter))
    {
        gdk_event_handler_set(&OwnWindowsMonitor::onEvent, this, nullptr);
    }
    ~OwnWindowsMonitor() override { gdk_event_handler_set(&OwnWindowsMonitor::toGtk, nullptr, nullptr); }

private:
    // GTK's own handler, as gtk_init installs it.
    static void toGtk(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

    static void onEvent(GdkEvent* event, gpointer data)
    {
        auto* self = static_cast<OwnWindowsMonitor*>(data);
        bool swallow = false;
        if (event->type == GDK_KEY_PRESS) {
            const auto& key = event->key;
            std::uint32_t held = 0;
            if (key.state & GDK_CONTROL_MASK)
                held |= ShortcutCombo::command;
            if (key.state & GDK_MOD1_MASK)
                held |= ShortcutCombo::option;
            if (key.state & GDK_SHIFT_MASK)
                held |= ShortcutCombo::shift;
            if (key.state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
                held |= ShortcutCombo::control;
            const InterceptedKey intercepted{
                // Other keys are offered as what they are not: only Escape matters here.
                .keyCode = key.hardware_keycode == self->m_escapeKeycode ? EscapeKeyWatcher::escapeKeyCode : 0xFFFF,
                .held = held,
                .down = true,
            };
            // Nothing unwinds through GDK.
            try {
                swallow = self->m_filter(intercepted) == KeyDisposition::swallow;
            } catch (const std::exception& error) {
                logError(LogCategory::shortcut, std::string{"Escape filter failed: "} + error.what());
            }
        }
        if (!swallow)
            gtk_main_do_event(event);
    }

    unsigned m_escapeKeycode;
    KeyInterception::Filter m_filter;
};

} // namespace

std::unique_ptr<KeyTap> X11KeyInterception::tapEverywhere(Filter filter)
{
    const unsigned keycode = m_keyboard.keycode(*xkbKeyName(EscapeKeyWatcher::escapeKeyCode));
    if (keycode == 0)
        return nullptr;
    if (const int error = m_keyboard.grabKey(keycode, 0)) {
        logDefault(LogCategory::shortcut,
            "Escape is held by another client (X error " + std::to_string(error)
                + "); watching this application's windows only");
        return nullptr;
    }
    return std::make_unique<EscapeGrab>(m_keyboard, keycode, std::move(filter));
}

std::unique_ptr<InputRegistration> X11KeyInterception::monitorOwnKeyDowns(Filter filter)
{
    const unsigned keycode = m_keyboard.keycode(*xkbKeyName(EscapeKeyWatcher::escapeKeyCode));
    return std::make_unique<OwnWindowsMonitor>(keycode, std::move(filter));
}

} // namespace velmora

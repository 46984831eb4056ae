#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/X11Connection.h"
#include "system/X11EventSource.h"

struct _GMainContext;

namespace velmora {

// The UI thread's X connection for the keyboard: physical keys found by XKB key name,
// the X modifiers that stand for the stored modifier bits, key grabs on the root window
// with every lock variant, and the key events those grabs bring. Read by a GLib source on
// `context` (nullptr: the default main context); listeners are called there. The keymap
// is read again on every keyboard mapping change, and listeners hear of it.
class X11Keyboard {
public:
    struct KeyEvent {
        unsigned keycode = 0;
        unsigned state = 0; // X modifier and button state
        bool press = true;
    };
    using KeyListener = std::function<void(const KeyEvent&)>;

    // Throws X11Error when the display cannot be opened or has no XKB.
    explicit X11Keyboard(const char* displayName = nullptr, _GMainContext* context = nullptr);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    [[nodiscard]] const X11Connection& connection() const noexcept { return m_connection; }

    // 0 when this keyboard has no key of that name.
    [[nodiscard]] unsigned keycode(std::string_view xkbName) const;
    // The X modifiers of a stored mask (Command: Ctrl, Option: Alt, Control: Super, Shift);
    // nothing when the mask has a bit outside the four or a modifier without an X bit.
    [[nodiscard]] std::optional<unsigned> xModifiers(std::uint32_t storedMask) const;
    // The stored mask of an X state; lock and button bits are left out.
    [[nodiscard]] std::uint32_t storedModifiers(unsigned xState) const;
    // The X bits of the four modifiers, what a key event is matched on.
    [[nodiscard]] unsigned relevantModifiers() const noexcept { return m_relevant; }

    // Grabs the key with `mask` and every combination of Caps Lock, Num Lock and Scroll
    // Lock on the root window. Returns 0, or the X error (BadAccess: another client holds
    // it), in which case no variant stays grabbed. Grabbing a key held already only brings
    // its lock variants up to date: nothing is let go that still applies.
    [[nodiscard]] int grabKey(unsigned keycode, unsigned mask);
    void ungrabKey(unsigned keycode, unsigned mask);

    std::size_t addKeyListener(KeyListener listener);
    void removeKeyListener(std::size_t id);
    std::size_t addMappingListener(std::function<void()> listener);
    void removeMappingListener(std::size_t id);
    // Every other event the connection receives (extension events, say).
    std::size_t addEventListener(std::function<void(const union _XEvent&)> listener);
    void removeEventListener(std::size_t id);

    // Key events received so far, for tests that wait for an event to have arrived.
    [[nodiscard]] std::size_t keyEventsForTesting() const noexcept { return m_keyEvents; }
    void dispatchPendingForTesting() { m_source->dispatchPending(); }
    // Ungrab requests sent so far, for tests of what keeps its grab.
    [[nodiscard]] std::size_t ungrabRequestsForTesting() const noexcept { return m_ungrabRequests; }

private:
    void loadKeymap();
    void handle(const union _XEvent& event);

    X11Connection m_connection;
    int m_xkbEventBase = 0;
    std::map<std::string, unsigned, std::less<>> m_keycodes;
    std::map<std::uint32_t, unsigned> m_modifierBits; // stored bit -> X bit
    std::vector<unsigned> m_lockVariants;
    // The variants each grab took: a mapping change may change the locks before it goes.
    std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>> m_grabbedVariants;
    unsigned m_relevant = 0;
    std::size_t m_nextListener = 0;
    std::map<std::size_t, KeyListener> m_keyListeners;
    std::map<std::size_t, std::function<void()>> m_mappingListeners;
    std::map<std::size_t, std::function<void(const union _XEvent&)>> m_eventListeners;
    std::size_t m_keyEvents = 0;
    std::size_t m_ungrabRequests = 0;
    std::unique_ptr<X11EventSource> m_source;
};

} // namespace velmora

#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmora {

// The keys a paste chord is made of.
enum class PasteKey { control, shift, v, insert };

// One synthetic key event, by the display's key code.
struct KeyEvent {
    std::uint32_t keycode = 0;
    bool down = false;
    bool operator==(const KeyEvent&) const = default;
};

// Synthetic key events into whatever window has the keyboard focus.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // Whether synthetic events can be made at all.
    [[nodiscard]] virtual bool available() = 0;
    // The key code of `key` in the current keyboard layout; empty when the layout has none.
    [[nodiscard]] virtual std::optional<std::uint32_t> keycode(PasteKey key) = 0;
    // Whether a key other than a modifier is held down. A key grab that began with such a
    // key (the voice shortcut's, while its keys are held) takes the keyboard and the focus
    // until the key is released: events sent meanwhile reach the grab, not the window.
    [[nodiscard]] virtual bool keysHeld() = 0;
    // Sends the events in order, at once; modifier keys the user holds meanwhile do not
    // reach the window with them.
    virtual void post(std::span<const KeyEvent> events) = 0;
};

} // namespace velmora

#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "input/InputRegistration.h"
#include "input/ShortcutCombo.h"

namespace velmora {

// Identifies one hot-key registration: its owner's four-character signature and a number
// the owner changes with every registration, so an event of a replaced one is told apart.
struct HotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t number = 0;
    bool operator==(const HotKeyID&) const = default;
};

constexpr std::uint32_t fourCharCode(const char (&text)[5]) noexcept
{
    return (std::uint32_t{static_cast<unsigned char>(text[0])} << 24)
        | (std::uint32_t{static_cast<unsigned char>(text[1])} << 16)
        | (std::uint32_t{static_cast<unsigned char>(text[2])} << 8)
        | std::uint32_t{static_cast<unsigned char>(text[3])};
}

struct HotKeyEvent {
    enum class Kind { pressed, released };
    HotKeyID id;
    Kind kind = Kind::pressed;
};

// The desktop's system-wide hot keys. Confined to the UI thread: handlers are called
// there, while the desktop's event is being dispatched.
class HotKeys {
public:
    // Returns whether it handled the event (its signature and number are current).
    using Handler = std::function<bool(const HotKeyEvent&)>;

    virtual ~HotKeys() = default;

    // Every handler sees every hot-key event, press and release. Throws
    // ShortcutError{unavailable}.
    [[nodiscard]] virtual std::unique_ptr<InputRegistration> installHandler(Handler handler) = 0;
    // Takes `combo` system-wide, exclusively: a combination that another application or
    // another signature of this process holds throws ShortcutError{occupied}; one that
    // cannot be taken here at all (no such key, a modifier the keyboard lacks) throws
    // ShortcutError{unavailable}. The same signature may hold the same combination twice
    // while it swaps one registration for the next.
    [[nodiscard]] virtual std::unique_ptr<InputRegistration> registerHotKey(ShortcutCombo combo, HotKeyID id) = 0;
};

} // namespace velmora

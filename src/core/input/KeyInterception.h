#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "input/InputRegistration.h"

namespace velmora {

// One key event offered to a filter.
struct InterceptedKey {
    std::uint32_t keyCode = 0; // stored code (Escape is 53)
    std::uint32_t held = 0; // stored modifier mask held with it
    bool down = true;
    bool autorepeat = false; // a press repeated while the key is held
    bool tapDisabled = false; // not a key: the desktop switched the tap off
};

enum class KeyDisposition { pass, swallow };

// A filter of every application's key events. It starts disabled.
class KeyTap : public InputRegistration {
public:
    virtual void enable() = 0;
};

// Takes keys before applications see them. Confined to the UI thread: filters are called
// there, while the key event is being dispatched; a filter returns quickly.
class KeyInterception {
public:
    using Filter = std::function<KeyDisposition(const InterceptedKey&)>;

    virtual ~KeyInterception() = default;

    // Whether the desktop lets this process filter other applications' keys.
    [[nodiscard]] virtual bool isTrusted() = 0;
    // A tap over every application's key presses and releases; nullptr when none can be
    // made. A backend may offer the filter only the keys it would swallow (plain Escape):
    // every other key passes.
    [[nodiscard]] virtual std::unique_ptr<KeyTap> tapEverywhere(Filter filter) = 0;
    // A filter of the key presses of this application's own windows; nullptr when none
    // can be installed.
    [[nodiscard]] virtual std::unique_ptr<InputRegistration> monitorOwnKeyDowns(Filter filter) = 0;
};

} // namespace velmora

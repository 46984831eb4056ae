#pragma once

#include <functional>
#include <memory>

#include "input/InputRegistration.h"
#include "input/ShortcutCombo.h"

namespace velmora {

enum class HotKeyTransition { pressed, released };

// The desktop's system-wide hot keys, kept in a table keyed by combination: each
// registration owns its handler, the first registration of a combination grabs it and
// the last one to go lets it go. Confined to the UI thread: handlers are called there,
// while the desktop's event is being dispatched.
class HotKeys {
public:
    // Called for each press (repeated while the key is held) and for the release.
    using Handler = std::function<void(HotKeyTransition)>;

    virtual ~HotKeys() = default;

    // Takes `combo` system-wide for `handler` until the returned registration is destroyed.
    // A combination another application holds, or another registration of this process
    // holds, throws ShortcutError{occupied}; one that cannot be taken here at all (no such
    // key, a modifier the keyboard lacks) throws ShortcutError{unavailable}. `replacing`
    // is the caller's own registration it is about to drop: it may hold the same
    // combination, and from now on the new registration gets the combination's events.
    [[nodiscard]] virtual std::unique_ptr<InputRegistration> registerHotKey(
        ShortcutCombo combo, Handler handler, const InputRegistration* replacing = nullptr)
        = 0;
};

} // namespace velmora

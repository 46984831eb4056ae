#pragma once

#include <functional>
#include <memory>

#include "input/HotKeys.h"
#include "input/InputRegistration.h"
#include "input/ShortcutCombo.h"

namespace velmora {

// One of the two global shortcuts (voice input, word lookup) as a system-wide hot key.
// Its action runs once per physical press, however long the keys are held (a held key
// repeats its press without a release). Confined to the UI thread.
class GlobalShortcut {
public:
    enum class Kind { voice, lookup };

    GlobalShortcut(Kind kind, HotKeys& hotKeys);
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    std::function<void()> action;

    // Makes `combo` this shortcut's hot key, replacing the previous one only once the new
    // one is held. Throws ShortcutError; the previous registration then stays as it was.
    void registerCombo(ShortcutCombo combo);
    // Removes the hot key. Never fails; nothing to do when unregistered.
    void unregister() noexcept;

    [[nodiscard]] bool isRegistered() const noexcept { return m_hotKey != nullptr; }
    [[nodiscard]] bool isPressed() const noexcept { return m_isPressed; }

private:
    void handle(HotKeyTransition transition);

    Kind m_kind;
    HotKeys& m_hotKeys;
    std::unique_ptr<InputRegistration> m_hotKey;
    bool m_isPressed = false;
};

} // namespace velmora

#pragma once

#include <memory>

#include "input/KeyInterception.h"

namespace velmora {

class X11Keyboard;

// Escape for the Escape watcher. Everywhere: a passive grab of Escape without modifiers
// (with every lock variant) on the UI thread's X connection, so that its presses and
// releases reach no other window while Shift, Ctrl, Alt or Super with Escape pass; a
// press while the key is down is a repeat. When another client holds that grab, no tap
// is made. In this application's own windows: a GDK event handler put in front of GTK's,
// which hands GTK every event its filter does not swallow (GTK must be initialised).
// Trust: X needs none, so this process is always trusted.
class X11KeyInterception final : public KeyInterception {
public:
    explicit X11KeyInterception(X11Keyboard& keyboard) : m_keyboard(keyboard) { }

    bool isTrusted() override { return true; }
    std::unique_ptr<KeyTap> tapEverywhere(Filter filter) override;
    std::unique_ptr<InputRegistration> monitorOwnKeyDowns(Filter filter) override;

private:
    X11Keyboard& m_keyboard;
};

} // namespace velmora

#pragma once

#include <memory>

#include "insertion/KeyInjector.h"

namespace velmora {

class X11Connection;

// Synthetic keys through the XTest extension, into whatever window has the keyboard
// focus. Key codes come from the current layout, looked up at each call so a layout
// switched meanwhile is followed. Modifier keys held when events are posted are released
// around them and pressed again after. Its own connection; UI thread.
class XTestKeyInjector final : public KeyInjector {
public:
    // Throws X11Error when the display cannot be opened.
    XTestKeyInjector();
    ~XTestKeyInjector() override;

    [[nodiscard]] bool available() override { return m_hasXTest; }
    [[nodiscard]] std::optional<std::uint32_t> keycode(PasteKey key) override;
    [[nodiscard]] bool keysHeld() override;
    void post(std::span<const KeyEvent> events) override;

private:
    std::unique_ptr<X11Connection> m_x;
    bool m_hasXTest = false;
};

} // namespace velmora

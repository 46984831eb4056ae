#pragma once

#include "system/ScreenGeometry.h"

namespace velmora {

// A panel that floats above other applications' windows without ever taking the focus
// or activating the application: the flash message, the recording bar and the lookup
// panel. It stays on every workspace and beside full-screen windows. UI thread.
class FloatingWindow {
public:
    virtual ~FloatingWindow() = default;

    // true: every click goes through to whatever lies beneath.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    // The frame in desktop pixels (ScreenGeometry.h).
    virtual void setFrame(const Rect& frame) = 0;
    [[nodiscard]] virtual Rect frame() const = 0;
    // Shows the panel above everything, without activating the application.
    virtual void show() = 0;
    virtual void hide() = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
};

} // namespace velmora

#pragma once

#include <optional>

#include "system/ScreenGeometry.h"

namespace velmora {

// The lookup panel's window as the model places, resizes and closes it; y-up desktop
// points. UI thread.
class LookupOverlay {
public:
    virtual ~LookupOverlay() = default;

    [[nodiscard]] virtual bool isVisible() const = 0;
    [[nodiscard]] virtual Rect frame() const = 0;
    // `display`: redraw at once, as when the panel is placed anew.
    virtual void setFrame(const Rect& frame, bool display) = 0;
    virtual void orderFrontWithoutActivating() = 0;
    virtual void orderOut() = 0;
    // The pointer has been inside the panel since it was shown.
    [[nodiscard]] virtual bool entered() const = 0;
    // The height the panel's page asked for.
    [[nodiscard]] virtual double height() const = 0;
    // The work area of the monitor that holds `point` (else the primary one).
    [[nodiscard]] virtual std::optional<Rect> visibleFrame(Point point) const = 0;
    [[nodiscard]] virtual std::optional<Point> pointerLocation() const = 0;
    virtual void startWatchingPointer() = 0;
    virtual void stopWatchingPointer() = 0;
};

} // namespace velmora

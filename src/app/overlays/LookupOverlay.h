#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "system/ScreenGeometry.h"
#include "system/ScreenLayout.h"

namespace velmora {

// The lookup panel's window as the model places, resizes and closes it; desktop pixels
// (ScreenGeometry.h). UI thread.
class LookupOverlay {
public:
    virtual ~LookupOverlay() = default;

    [[nodiscard]] virtual bool isVisible() const = 0;
    [[nodiscard]] virtual Rect frame() const = 0;
    // `display`: redraw at once, as when the panel is placed anew.
    virtual void setFrame(const Rect& frame, bool display) = 0;
    virtual void showWithoutActivating() = 0;
    virtual void hide() = 0;
    // The pointer has been inside the panel since it was shown; the model clears it at
    // each showing and closing.
    [[nodiscard]] virtual bool entered() const = 0;
    virtual void setEntered(bool entered) = 0;
    // The content height the panel's page last reported (483 before any report).
    [[nodiscard]] virtual double height() const = 0;
    virtual void setHeight(double height) = 0;
    // The work area of the monitor that holds `point` (else the primary one); nothing
    // without any monitor.
    [[nodiscard]] virtual std::optional<Rect> visibleFrame(Point point) const = 0;
    [[nodiscard]] virtual std::optional<Point> pointerLocation() const = 0;
    // Follows the pointer while the panel is shown: dismisses the lookup when it moves
    // away. A second start before a stop changes nothing.
    virtual void startWatchingPointer() = 0;
    virtual void stopWatchingPointer() = 0;
    // Makes what the first showing would make (the page), without showing anything, so
    // that the showing does not wait for it. Nothing when it is made already.
    virtual void prewarm() { }
};

// The work area of the first monitor (in the desktop's order, the primary first) whose
// frame holds `point`; the primary's when none does; `fallback` without any monitor.
[[nodiscard]] inline Rect visibleFrameAt(const std::vector<ScreenArea>& screens, Point point, const Rect& fallback)
{
    for (const auto& screen : screens) {
        if (screen.frame.contains(point))
            return screen.visibleFrame;
    }
    return screens.empty() ? fallback : screens.front().visibleFrame;
}

// Where a panel of `size`'s width and height can be mapped unseen: left of and above every
// monitor (of the desktop's origin without any), by a margin, so that no monitor shows any
// of it, nor of a shadow a compositor might draw around it.
[[nodiscard]] inline Rect stagedFrame(const std::vector<ScreenArea>& screens, const Rect& size)
{
    constexpr double margin = 64;
    double left = 0;
    double top = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const auto& frame = screens[i].frame;
        left = i == 0 ? frame.minX() : std::min(left, frame.minX());
        top = i == 0 ? frame.minY() : std::min(top, frame.minY());
    }
    return Rect{left - size.width - margin, top - size.height - margin, size.width, size.height};
}

} // namespace velmora

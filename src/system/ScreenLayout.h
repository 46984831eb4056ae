#pragma once

#include <optional>
#include <vector>

#include "system/ScreenGeometry.h"

namespace velmora {

// One monitor: its whole frame and its work area (without panels and docks, which
// reserve their edges by struts), both in desktop pixels (ScreenGeometry.h).
struct ScreenArea {
    Rect frame;
    Rect visibleFrame;
    bool operator==(const ScreenArea&) const = default;
};

// The monitors and the pointer, asked afresh on every call. UI thread.
class ScreenLayout {
public:
    virtual ~ScreenLayout() = default;

    // The monitors in the desktop's order, the primary first; empty without a display.
    [[nodiscard]] virtual std::vector<ScreenArea> screens() const = 0;
    // The pointer, or nothing when it cannot be read.
    [[nodiscard]] virtual std::optional<Point> pointer() const = 0;
};

} // namespace velmora

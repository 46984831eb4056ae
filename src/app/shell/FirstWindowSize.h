#pragma once

#include "system/ScreenGeometry.h"

namespace velmora {

// The main window's first frame on a monitor's work area: 92 % of its width and 94 % of
// its height, at most 1280 × 880, centred on the work area.
[[nodiscard]] Rect firstWindowFrame(const Rect& workArea) noexcept;

} // namespace velmora

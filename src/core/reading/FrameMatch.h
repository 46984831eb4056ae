#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "reading/Geometry.h"

namespace velmora {

// Which of an application's top-level accessible frames is the window the window system
// found under the pointer. An application lists its frames in no stacking order, so the
// first one holding the point may be a window hidden below another of its own (a dialog
// over its main window): the frame is the one whose extents are the window's own, within
// `kFrameSlack` on every edge (a window manager's frame counted or not). Frames without
// usable extents are passed over; nothing when none matches. Coordinates of one space.
inline constexpr double kFrameSlack = 64;
[[nodiscard]] std::optional<std::size_t> matchingFrame(
    std::span<const std::optional<RectF>> frames, PointF point, const RectF& window);

} // namespace velmora

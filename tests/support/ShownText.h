#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>

#include "reading/Geometry.h"

namespace velmora::testing {

// Where a text of process `pid` shows `needle` (ASCII) on screen, in root coordinates,
// read through AT-SPI (the desktop test's accessibility bus): the first text that holds it.
[[nodiscard]] std::optional<RectF> shownRange(pid_t pid, std::string_view needle);

} // namespace velmora::testing

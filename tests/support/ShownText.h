#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "reading/Geometry.h"

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiRect AtspiRect;

namespace velmora::testing {

// What the desktop tests read of other applications through AT-SPI (the test desktop's
// accessibility bus), in root coordinates.

// The first element of process `pid`'s tree for which `match` gives bounds. `match` runs
// on the AT-SPI thread.
[[nodiscard]] std::optional<RectF> findShown(
    pid_t pid, const std::function<std::optional<RectF>(AtspiAccessible*)>& match);

// `rect` as bounds, taking it (g_free); empty bounds are none.
[[nodiscard]] std::optional<RectF> rectOf(AtspiRect* rect);

// Where a text of process `pid` shows `needle`.
[[nodiscard]] std::optional<RectF> shownRange(pid_t pid, std::string_view needle);

// All the text of process `pid`'s first editable text element (an editor's document).
[[nodiscard]] std::optional<std::string> editableText(pid_t pid);

} // namespace velmora::testing

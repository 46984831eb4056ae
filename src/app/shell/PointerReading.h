#pragma once

#include <memory>

#include "reading/MouseWordReading.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"

namespace velmora {

// The desktop's reader of the word under the pointer: the X11 window list and capture,
// AT-SPI, Tesseract. Kept apart from the model's headers (the reading and insertion layers
// each have an element type of the same name). Null when the X connection cannot be made.
[[nodiscard]] std::shared_ptr<MouseWordReading> makeDesktopMouseWordReader(
    asio::any_io_executor ui, asio::any_io_executor blocking, MonotonicClock& clock);

} // namespace velmora

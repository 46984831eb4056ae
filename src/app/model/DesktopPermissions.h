#pragma once

#include "app/model/AppModel.h"

namespace velmora {

// The permission states on this desktop. Linux asks no permission for the microphone or
// for reading the screen: both hold. Accessibility means the AT-SPI bus answered when the
// accessibility thread started.
[[nodiscard]] PermissionProbes desktopPermissionProbes();

} // namespace velmora

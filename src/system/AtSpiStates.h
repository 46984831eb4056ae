#pragma once

#include <atspi/atspi.h>

#include "system/GlibPtr.h"

namespace velmora {

// Whether `accessible` is in `state` now. libatspi keeps an element's states once read
// and updates them only from events it happens to receive, so a focus that moved since
// would read stale: the element's cached states are dropped first and asked for again.
// (Turning the cache off for the whole application instead makes libatspi wait on its
// own connection while it handles events.) On the AT-SPI thread only.
inline bool hasFreshState(AtspiAccessible* accessible, AtspiStateType state)
{
    accessible->cached_properties &= ~static_cast<guint>(ATSPI_CACHE_STATES);
    const GObjectPtr<AtspiStateSet> states{atspi_accessible_get_state_set(accessible)};
    return states && atspi_state_set_contains(states.get(), state);
}

} // namespace velmora

/*
 * Forwards each call to the page bridges that exist, main window's first, and skips a null one.
 */
#include "app/shell/PageBridges.h"

namespace velmora {

void PageBridges::becameActive() const
{
    for (const auto* bridge : {&main, &panel})
        if (*bridge)
            (*bridge)->becameActive();
}

void PageBridges::dismantle() const
{
    for (const auto* bridge : {&main, &panel})
        if (*bridge)
            (*bridge)->dismantle();
}

} // namespace velmora

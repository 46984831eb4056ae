#pragma once

#include "RouteTable.h"
#include "StandinFaults.h"

namespace velmora::standin {

// What the stand-in service remembers while it runs. Each area of the service keeps its
// own part here (accounts and sessions, voice tasks, lookups, the word list). Used on the
// server's one thread, so nothing here needs a lock.
struct StandinState {
    FaultScript faults;
    RequestLog requests;
};

// The routes of the stand-in itself, under "/_standin/" (README.md).
void registerControlRoutes(RouteTable& routes, StandinState& state);

// Every route of the service. An area adds its own `register…Routes(RouteTable&,
// StandinState&)` in a file of its own, declares it above and calls it from here.
void registerServiceRoutes(RouteTable& routes, StandinState& state);

} // namespace velmora::standin

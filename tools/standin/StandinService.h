#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "RouteTable.h"
#include "StandinAccounts.h"
#include "StandinFaults.h"
#include "StandinTasks.h"
#include "StandinVoice.h"
#include "StandinWords.h"

namespace velmora::standin {

// What the stand-in service remembers while it runs. Each area of the service keeps its
// own part here (accounts and sessions, voice tasks, lookups, the word list). Used on the
// server's one thread, so nothing here needs a lock.
struct StandinState {
    FaultScript faults;
    RequestLog requests;

    // The demo login (--demo): the service information announces it, no SMS is sent, and
    // the code 580917 signs any phone number in to the seeded account.
    bool demo = false;
    // The fixture mode (--fixture): the seeded account is "native-fixture-user".
    bool fixture = false;
    // The stand-in's clock runs with the wall clock, shifted by `clockOffsetMs`, until a test
    // freezes it; then it stands at `frozenMs` and moves only when told (POST
    // "/_standin/clock"), so challenges, sessions, the trial and the allowance cycle run out
    // exactly when a test says.
    std::int64_t clockOffsetMs = 0;
    std::optional<std::int64_t> frozenMs;

    StandinAccounts accounts;
    StandinTasks tasks; // voice tasks and lookups
    StandinVoice voice; // stream tokens, stream faults and the stream log
    StandinReports reports; // feedback and diagnostics received

    // The update feed: the newest client build announced in the service information (none:
    // the key is left out), and the packages served under /download/ by file name.
    std::optional<nlohmann::json> latestClient;
    std::map<std::string, std::string, std::less<>> downloads;

    // Called after each request has been handled and after each voice stream has ended:
    // the moments the world may have changed (--state keeps it in a file).
    std::function<void()> changed;

    // Milliseconds since 1970 on the stand-in's clock.
    [[nodiscard]] std::int64_t nowMs() const;
};

// The routes of the stand-in itself, under "/_standin/" (README.md).
void registerControlRoutes(RouteTable& routes, StandinState& state);

// Lookups, translation and the dictionary (StandinLookups.cpp).
void registerLookupRoutes(RouteTable& routes, StandinState& state);

// The update feed and the package downloads (StandinUpdates.cpp).
void registerUpdateRoutes(RouteTable& routes, StandinState& state);

// Every route of the service. An area adds its own `register…Routes(RouteTable&,
// StandinState&)` in a file of its own, declares it above (or in its own header) and calls
// it from here. The account area comes first: it seeds the world and installs the
// session check.
void registerServiceRoutes(RouteTable& routes, StandinState& state);

} // namespace velmora::standin

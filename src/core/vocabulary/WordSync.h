#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lookup/WireWord.h"

namespace velmora {

// One word of the user's own list as the synchroniser sees it.
struct LocalWord {
    std::string id = {};
    std::string text = {};
    std::string kind = {};
    bool operator==(const LocalWord&) const = default;
};

// What this computer knows of the service's list after the last adopted reply; the
// owner stores it between runs. The default value is the state of a new account.
struct WordSyncState {
    std::int64_t revision = 0;
    std::map<std::string, WireWord> known = {}; // by identifier
    bool operator==(const WordSyncState&) const = default;
};

// {"known": {"<id>": <WireWord>, ...}, "revision": n}. Decoding requires both keys and
// throws JsonDecodeError otherwise.
[[nodiscard]] nlohmann::json wordSyncStateJson(const WordSyncState& state);
[[nodiscard]] WordSyncState decodeWordSyncState(const nlohmann::json& json);

// The two pure halves of a merge with the service.
namespace WordSync {

// The local list with each identifier once, at its first occurrence.
[[nodiscard]] std::vector<LocalWord> withoutRepeatedIds(const std::vector<LocalWord>& local);

// The whole list to send: each local word, as the service's own record when it is
// unchanged (its timestamp kept), else as a new record stamped `nowMilliseconds`; then a
// tombstone for every known word that is no longer local. An identifier the local list
// repeats goes out once, as its first occurrence (see `withoutRepeatedIds`).
[[nodiscard]] std::vector<WireWord> outgoing(
    const std::vector<LocalWord>& local, const WordSyncState& state, std::int64_t nowMilliseconds);

struct Adoption {
    std::vector<LocalWord> local;
    WordSyncState state;
    bool operator==(const Adoption&) const = default;
};

// The local list and state after the service answered `sent` with `reply`: the
// service's wording wins, words it no longer lists disappear, words new to this computer
// come last. Deleted and incomplete records are dropped. Every identifier appears once,
// even when the reply repeats it (its last live record is kept).
[[nodiscard]] Adoption adopt(const WireWordList& reply, const std::vector<LocalWord>& sent);

} // namespace WordSync

} // namespace velmora

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lookup/WireWord.h"

namespace velmora::standin {

class RouteTable;
struct StandinState;

// One account's own-word list as the service keeps it: live words and tombstones, in the
// order each identifier was first seen, and a revision that grows with every change.
class StandinWordList {
public:
    // What the service holds at most: 400 entries, tombstones included, and a reply that
    // fits the client's 65,536-byte ceiling.
    static constexpr std::size_t kMaxEntries = 400;
    static constexpr std::size_t kMaxReplyBytes = 65'536;

    enum class Outcome {
        merged,
        tooManyWords, // more than 400 live words: nothing changed
        tooLarge, // the live words alone do not fit one reply: nothing changed
    };

    // Merges the client's whole list: an identifier the service does not know is taken as
    // it comes (a tombstone too, so a deletion made elsewhere is not undone later); a known
    // one is replaced only by a record with a newer `updatedAt`, so on a tie the service's
    // record stays. Words only the service knows are kept. Tombstones keep only "id",
    // "updatedAt" and "deleted". To fit the limits the oldest tombstones are forgotten
    // first. The revision grows by one when anything changed.
    Outcome merge(const std::vector<WireWord>& words);
    // Turns every live word into a tombstone dated `nowMs`.
    void deleteAll(std::int64_t nowMs);
    // Sets the starting words of a new world.
    void seed(std::vector<WireWord> words, std::int64_t revision);

    [[nodiscard]] std::int64_t revision() const noexcept { return m_revision; }
    [[nodiscard]] const std::vector<WireWord>& words() const noexcept { return m_words; }
    // {"revision","words"}: the reply of the merge, which decodes as the client's WireWordList.
    [[nodiscard]] nlohmann::json json() const;

private:
    std::int64_t m_revision = 0;
    std::vector<WireWord> m_words;
};

// The feedback messages and diagnostics reports the service accepted, for the tests and
// the developer (GET "/_standin/reports").
struct StandinReports {
    std::vector<nlohmann::json> feedback;
    std::vector<nlohmann::json> diagnostics;
};

// PUT and DELETE "v1/words", POST "v1/feedback" and the three diagnostics reports.
void registerWordRoutes(RouteTable& routes, StandinState& state);

} // namespace velmora::standin

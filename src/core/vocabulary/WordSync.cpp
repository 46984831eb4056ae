/*
 * Compares the local word list with the last adopted state to build the list to send, then turns
 * the service's reply into the next list and state. The `known` map that `adopt` builds is the
 * baseline `outgoing` uses next time, so a list paired with the state of another reply would show
 * false edits or deletions. The JSON pair carries that state between runs. Nothing here keeps data
 * between calls.
 */
#include "vocabulary/WordSync.h"

#include <set>
#include <utility>

#include "support/JsonFields.h"

namespace velmora {

nlohmann::json wordSyncStateJson(const WordSyncState& state)
{
    auto known = nlohmann::json::object();
    for (const auto& [id, word] : state.known)
        known[id] = wireWordJson(word);
    return JsonObject{}.set("known", std::move(known)).set("revision", state.revision).json();
}

WordSyncState decodeWordSyncState(const nlohmann::json& json)
{
    const JsonFields fields{json, "WordSyncState"};
    WordSyncState state{.revision = fields.int64("revision")};
    for (const auto& [id, word] : fields.object("known").items())
        state.known.insert_or_assign(id, decodeWireWord(word));
    return state;
}

namespace WordSync {

std::vector<LocalWord> withoutRepeatedIds(const std::vector<LocalWord>& local)
{
    std::vector<LocalWord> unique;
    unique.reserve(local.size());
    std::set<std::string, std::less<>> seen;
    for (const auto& word : local) {
        if (seen.insert(word.id).second)
            unique.push_back(word);
    }
    return unique;
}

std::vector<WireWord> outgoing(
    const std::vector<LocalWord>& local, const WordSyncState& state, std::int64_t nowMilliseconds)
{
    std::vector<WireWord> words;
    std::set<std::string, std::less<>> seen;
    for (const auto& word : local) {
        // The list's identifiers are unique to the service: sending one twice would ask
        // it to keep two versions of the same word.
        if (!seen.insert(word.id).second)
            continue;
        const auto known = state.known.find(word.id);
        // Both fields must match: with "run"/"verb" known, a local "run"/"noun" goes out as a new
        // record with the new timestamp.
        if (known != state.known.end() && known->second.text == word.text && known->second.kind == word.kind) {
            words.push_back(known->second);
            continue;
        }
        words.push_back(WireWord{.id = word.id, .text = word.text, .kind = word.kind, .updatedAt = nowMilliseconds});
    }
    // `seen` must already hold the whole local list here. An empty local list therefore turns each
    // known identifier into a tombstone.
    for (const auto& [id, record] : state.known) {
        if (!seen.contains(id))
            words.push_back(WireWord{.id = id, .updatedAt = nowMilliseconds, .deleted = true});
    }
    return words;
}

Adoption adopt(const WireWordList& reply, const std::vector<LocalWord>& sent)
{
    Adoption adoption{.local = {}, .state = {.revision = reply.revision}};
    auto& known = adoption.state.known;
    std::vector<std::string> serverOrder;
    for (const auto& word : reply.words) {
        if (!word.isLive())
            continue;
        // A repeated identifier keeps its last live record but its first place, so the
        // local list never holds one word twice.
        if (!known.contains(word.id))
            serverOrder.push_back(word.id);
        known.insert_or_assign(word.id, word);
    }
    std::set<std::string, std::less<>> placed;
    // `known.at` needs an identifier already in `known`, and both callers ensure that. The
    // unchecked dereferences rely on the `isLive` filter above.
    const auto place = [&](const std::string& id) {
        if (!placed.insert(id).second)
            return;
        const auto& record = known.at(id);
        adoption.local.push_back(LocalWord{.id = id, .text = *record.text, .kind = *record.kind});
    };
    // The user's order goes first: sent a, b, c and live reply c, d, a give a, c, d.
    for (const auto& word : sent) {
        if (known.contains(word.id))
            place(word.id);
    }
    for (const auto& id : serverOrder)
        place(id);
    return adoption;
}

} // namespace WordSync

} // namespace velmora

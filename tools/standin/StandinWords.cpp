// The word list, feedback and the diagnostics reports.
#include "StandinWords.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <set>
#include <span>
#include <utility>
#include <variant>

#include "RouteTable.h"
#include "StandinService.h"
#include "service/ConsumerDiagnostics.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora::standin {

// ---- The list ----

namespace {

// Both the replies and the size check in `fits` are built here, so the length that is measured is
// that of the very JSON a client gets.
nlohmann::json listJson(std::int64_t revision, const std::vector<WireWord>& words)
{
    auto items = nlohmann::json::array();
    for (const auto& word : words)
        items.push_back(wireWordJson(word));
    return {{"revision", revision}, {"words", std::move(items)}};
}

// Entries are counted with tombstones included, and the cheap count comes first so that an
// overlong list is not encoded at all. The revision is part of the measured text: going from 9 to
// 10 costs one more byte.
bool fits(std::int64_t revision, const std::vector<WireWord>& words)
{
    return words.size() <= StandinWordList::kMaxEntries
        && encodeJson(listJson(revision, words)).size() <= StandinWordList::kMaxReplyBytes;
}

} // namespace

// All the work is done on a copy of the list. Both refusals return before the copy is moved back,
// which is what leaves the words and the revision untouched.
StandinWordList::Outcome StandinWordList::merge(const std::vector<WireWord>& words)
{
    auto merged = m_words;
    for (auto incoming : words) {
        // Records are brought to one stored form before they are compared or kept: a tombstone
        // loses its text and kind here even if the client sent them.
        if (incoming.isDeleted()) {
            incoming.text.reset();
            incoming.kind.reset();
        } else {
            incoming.deleted.reset(); // "deleted": false is a live word
        }
        // The search runs over the growing copy, so it also finds words added earlier in this
        // call. A newer record takes the old one's place and keeps its position: with 100 stored,
        // an incoming `updatedAt` of 100 is ignored and 101 replaces it.
        const auto known
            = std::find_if(merged.begin(), merged.end(), [&](const WireWord& word) { return word.id == incoming.id; });
        if (known == merged.end())
            merged.push_back(std::move(incoming));
        else if (incoming.updatedAt > known->updatedAt)
            *known = std::move(incoming);
    }

    // Live words are counted before anything is forgotten. With 401 of them the loop below would
    // throw away every tombstone and then report `tooLarge`, although the count is the trouble.
    // With 390 live words and 15 tombstones the check passes, and the loop erases at least the 5
    // oldest tombstones.
    const auto live = std::count_if(merged.begin(), merged.end(), [](const WireWord& word) { return word.isLive(); });
    if (static_cast<std::size_t>(live) > kMaxEntries)
        return Outcome::tooManyWords;
    // Forgetting the oldest deletions first: a computer that still lists such a word
    // unchanged could bring it back, which is the price of a bounded list.
    while (!fits(m_revision + 1, merged)) {
        // `end()` stands for "no tombstone found yet". The comparison is strict, so of two
        // deletions with the same date the one earlier in the list goes first.
        auto oldest = merged.end();
        for (auto word = merged.begin(); word != merged.end(); ++word) {
            if (word->isDeleted() && (oldest == merged.end() || word->updatedAt < oldest->updatedAt))
                oldest = word;
        }
        // Only live words are left and they are never dropped to make room, so the merge is
        // refused.
        if (oldest == merged.end())
            return Outcome::tooLarge;
        // One tombstone goes per pass and the size is measured again, so no more are forgotten
        // than needed, and the loop must end.
        merged.erase(oldest);
    }
    // The lists are compared as a whole, after the forgetting. An old tombstone that was added and
    // then erased again in the same call therefore counts as no change and leaves the revision
    // alone.
    if (merged != m_words) {
        m_words = std::move(merged);
        ++m_revision;
    }
    return Outcome::merged;
}

// Words already deleted keep their own date, and a list without live words keeps its revision.
// Deleting three words raises the revision by one, not by three.
void StandinWordList::deleteAll(std::int64_t nowMs)
{
    bool changed = false;
    for (auto& word : m_words) {
        if (word.isDeleted())
            continue;
        // Building the record anew from its identifier drops the text and kind. The entry itself
        // stays, so a later merge brings the word back only with an `updatedAt` above `nowMs`.
        word = WireWord{.id = word.id, .updatedAt = nowMs, .deleted = true};
        changed = true;
    }
    if (changed)
        ++m_revision;
}

// Nothing is checked or normalised here, and the revision is set instead of raised. The caller
// must bring words that already keep the limits and the stored form.
void StandinWordList::seed(std::vector<WireWord> words, std::int64_t revision)
{
    m_words = std::move(words);
    m_revision = revision;
}

nlohmann::json StandinWordList::json() const
{
    return listJson(m_revision, m_words);
}

// ---- Routes ----

namespace {

// These limits are compared with grapheme counts, not bytes, so a character made of several code
// points counts once.
constexpr std::size_t kMaxWordText = 40; // as the application's own cleaning allows
constexpr std::size_t kMaxWordKind = 20;
constexpr std::size_t kMaxWordId = 100;
constexpr std::size_t kMaxFeedback = 500;
constexpr std::size_t kMaxClientVersion = 50;

constexpr std::array kMergeBody{BodyKey{.name = "words", .type = JsonType::array}};
// Text and kind are optional at this stage because a tombstone may come without them; `readWords`
// demands them once it knows that the word is live.
constexpr std::array kWireWordKeys{
    BodyKey{.name = "id"},
    BodyKey{.name = "text", .presence = Presence::optional},
    BodyKey{.name = "kind", .presence = Presence::optional},
    BodyKey{.name = "updatedAt", .type = JsonType::integer},
    BodyKey{.name = "deleted", .type = JsonType::boolean, .presence = Presence::optional},
};
constexpr std::array kFeedbackBody{
    BodyKey{.name = "category"}, BodyKey{.name = "description"}, BodyKey{.name = "clientVersion"}};
constexpr std::array kFeedbackCategories{"asr", "polish", "paste", "lookup", "other"};
// The order matters in this and the next two arrays: `addReport` takes the second entry as the
// field that holds the value.
constexpr std::array kPermissionBlockBody{BodyKey{.name = "id"}, BodyKey{.name = "permission"}};
constexpr std::array kLookupReadIssueBody{BodyKey{.name = "id"}, BodyKey{.name = "reason"}};
constexpr std::array kOnboardingBody{BodyKey{.name = "id"}, BodyKey{.name = "step"}};

// Reads the merge's words, refusing what the client never sends: unknown keys, a live
// word without text or kind, a text longer than the application allows, one identifier
// twice. The records are read by the client's own decoder.
std::variant<std::vector<WireWord>, StandinResponse> readWords(const nlohmann::json& array)
{
    std::vector<WireWord> words;
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const auto& item = array[i];
        // The index goes into each refusal, so a third word without text is reported as
        // "words[2].text".
        const auto name = "words[" + std::to_string(i) + "]";
        if (auto refusal = checkKeys(item, kWireWordKeys, name))
            return std::move(*refusal);
        auto word = decodeWireWord(item);
        // The identifier is noted in `seen` only after its own checks pass. A failed insertion
        // means that an earlier item had it, and the whole request is refused instead of choosing
        // between the two.
        if (word.id.empty() || graphemeCount(word.id) > kMaxWordId || !seen.insert(word.id).second)
            return StandinResponse::badRequest(name + ".id", "value");
        if (!word.isDeleted()) {
            if (!word.text)
                return StandinResponse::badRequest(name + ".text", "missing");
            if (!word.kind)
                return StandinResponse::badRequest(name + ".kind", "missing");
        }
        // This holds for tombstones too, when they carry a text. An empty text is refused as
        // "value", while an absent one on a live word was refused above as "missing".
        if (word.text) {
            const auto length = graphemeCount(*word.text);
            if (length == 0 || length > kMaxWordText)
                return StandinResponse::badRequest(name + ".text", "value");
        }
        if (word.kind && (word.kind->empty() || graphemeCount(*word.kind) > kMaxWordKind))
            return StandinResponse::badRequest(name + ".kind", "value");
        words.push_back(std::move(word));
    }
    return words;
}

// One diagnostics report: {"id", <field>} with the identifier rule and one of the
// enumeration's names; `keys` lists "id" and the field. The same report sent again is
// accepted and logged once.
template <typename FromRawValue>
void addReport(RouteTable& routes, StandinState& state, std::string_view kind, std::span<const BodyKey, 2> keys,
    FromRawValue fromRawValue)
{
    // The handler outlives this call and holds `kind` as a view, so callers must pass text that
    // lives as long as the routes; the ones below pass literals.
    const auto field = keys[1].name;
    routes.add("POST", "/v1/diagnostics/" + std::string{kind}, {.body = RequestBody::object, .keys = keys},
        withAccount(state, [&state, kind, field, fromRawValue](const StandinRequest& request, StandinAccount& account) {
            const auto id = request.json.at("id").get<std::string>();
            const auto value = request.json.at(std::string{field}).get<std::string>();
            if (!isIdentifier(id))
                return StandinResponse::badRequest("id", "value");
            if (!fromRawValue(value))
                return StandinResponse::badRequest(field, "value");
            auto& log = state.reports.diagnostics;
            // A report is known by its kind and identifier together, so one identifier may appear
            // once under each kind. The value and the account play no part, and the first entry
            // stays as it was.
            const auto known = std::any_of(log.begin(), log.end(), [&](const nlohmann::json& report) {
                return report.at("kind").get<std::string>() == kind && report.at("id").get<std::string>() == id;
            });
            if (!known) {
                log.push_back(
                    {{"kind", kind}, {"id", id}, {"value", value}, {"account", account.id}, {"at", state.nowMs()}});
                std::cerr << "velmora-standin: diagnostics " << kind << ": " << value << std::endl;
            }
            return StandinResponse::json(200, {{"received", true}});
        }));
}

} // namespace

// The handlers keep a reference to `state`, which must therefore outlive the routes.
void registerWordRoutes(RouteTable& routes, StandinState& state)
{
    routes.add("PUT", "/v1/words", {.body = RequestBody::object, .keys = kMergeBody},
        withAccount(state, [](const StandinRequest& request, StandinAccount& account) {
            auto read = readWords(request.json.at("words"));
            if (auto* refusal = std::get_if<StandinResponse>(&read))
                return std::move(*refusal);
            // Reading the words has changed nothing so far; this call is the only step that can
            // alter the account's list.
            switch (account.words.merge(std::get<std::vector<WireWord>>(read))) {
            case StandinWordList::Outcome::tooManyWords:
                return StandinResponse::error(409, "WORD_LIMIT");
            case StandinWordList::Outcome::tooLarge:
                return StandinResponse::error(413, "WORD_LIST_TOO_LARGE");
            case StandinWordList::Outcome::merged:
                break;
            }
            // The whole merged list goes back, even when nothing changed, so the client also
            // learns of words and deletions it did not send.
            return StandinResponse::json(200, account.words.json());
        }));

    // The reply still lists the deleted words as tombstones; it is not an empty list.
    routes.add("DELETE", "/v1/words", {}, withAccount(state, [&state](const StandinRequest&, StandinAccount& account) {
        account.words.deleteAll(state.nowMs());
        return StandinResponse::json(200, account.words.json());
    }));

    routes.add("POST", "/v1/feedback", {.body = RequestBody::object, .keys = kFeedbackBody},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            const auto category = request.json.at("category").get<std::string>();
            const auto description = request.json.at("description").get<std::string>();
            const auto clientVersion = request.json.at("clientVersion").get<std::string>();
            if (std::find(kFeedbackCategories.begin(), kFeedbackCategories.end(), category)
                == kFeedbackCategories.end())
                return StandinResponse::badRequest("category", "value");
            // Only the measuring ignores outer white space: a description of blanks has length 0
            // and is refused, while an accepted one is stored untrimmed.
            const auto length = graphemeCount(trimWhiteSpace(description));
            if (length == 0 || length > kMaxFeedback)
                return StandinResponse::badRequest("description", "value");
            if (graphemeCount(clientVersion) > kMaxClientVersion)
                return StandinResponse::badRequest("clientVersion", "value");
            // The identifier is made here and returned, so the reply can be matched with its entry
            // in the report list. The same feedback sent twice makes two entries.
            const auto id = randomUuid();
            state.reports.feedback.push_back({{"id", id}, {"account", account.id}, {"category", category},
                {"description", description}, {"clientVersion", clientVersion}, {"at", state.nowMs()}});
            // The text itself stays in the report list, off the console.
            std::cerr << "velmora-standin: feedback (" << category << ", " << length << " characters)" << std::endl;
            return StandinResponse::json(200, {{"received", true}, {"id", id}});
        }));

    // The three reports differ only in path, keys and the enumeration that knows the value. The
    // converted value is just tested for existence; the log keeps the text as sent.
    addReport(routes, state, "permission-blocks", kPermissionBlockBody,
        [](std::string_view value) { return consumerPermissionBlockFromRawValue(value).has_value(); });
    addReport(routes, state, "lookup-read-issues", kLookupReadIssueBody,
        [](std::string_view value) { return consumerLookupReadIssueFromRawValue(value).has_value(); });
    addReport(routes, state, "onboarding", kOnboardingBody,
        [](std::string_view value) { return consumerOnboardingStepFromRawValue(value).has_value(); });

    // Reading the reports copies both lists and does not empty them, so repeated calls see the
    // earlier entries again.
    routes.add("GET", "/_standin/reports", kControlRoute, [&state](const StandinRequest&) {
        return StandinResponse::json(
            200, {{"feedback", state.reports.feedback}, {"diagnostics", state.reports.diagnostics}});
    });
}

} // namespace velmora::standin

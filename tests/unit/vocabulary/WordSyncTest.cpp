/*
 * Checks the two steps of syncing a word list as plain functions on values, with no network or
 * storage. WordSync::outgoing compares the local list with the records known from the last reply
 * and builds the full list to send, with tombstones for words that are gone. WordSync::adopt takes
 * the reply and the list that was sent, and builds the next local list and the next known state.
 * That state feeds the following outgoing call, so its JSON form is checked as well.
 */
#include "vocabulary/WordSync.h"

#include <gtest/gtest.h>

#include "support/JsonFields.h"

namespace velmora {
namespace {

using std::nullopt;

// Far above the small times used for known records, so an expected record shows at once whether it
// kept the service's time or was stamped anew.
constexpr std::int64_t kNow = 1'700'000'000'000;

WireWord live(std::string id, std::string text, std::int64_t updatedAt = 10, std::string kind = "英文词")
{
    return {.id = std::move(id), .text = std::move(text), .kind = std::move(kind), .updatedAt = updatedAt};
}

// Text and kind stay unset: a deletion carries only the identifier, the time and the flag.
WireWord tombstone(std::string id, std::int64_t updatedAt = kNow)
{
    return {.id = std::move(id), .updatedAt = updatedAt, .deleted = true};
}

// Keys each record by its own identifier, as the state requires; if one repeats, the last record
// stays.
WordSyncState stateOf(std::int64_t revision, const std::vector<WireWord>& known)
{
    WordSyncState state{.revision = revision};
    for (const auto& word : known)
        state.known.insert_or_assign(word.id, word);
    return state;
}

TEST(WordSyncTest, ANewAccountSendsEveryWordAsNewAndAdoptsTheEcho)
{
    const std::vector<LocalWord> local{{"a", "Velmora", "产品名"}, {"b", "墨川", "其他"}};
    const auto sent = WordSync::outgoing(local, WordSyncState{}, kNow);
    // Nothing is known yet, so both words count as new and carry the current time.
    EXPECT_EQ(sent, (std::vector<WireWord>{live("a", "Velmora", kNow, "产品名"), live("b", "墨川", kNow, "其他")}));

    const auto adoption = WordSync::adopt({.revision = 1, .words = sent}, local);
    EXPECT_EQ(adoption.local, local);
    EXPECT_EQ(adoption.state, stateOf(1, sent));
}

TEST(WordSyncTest, OutgoingKeepsTheServicesRecordOnlyForUnchangedWords)
{
    // The record d has no kind, so it never equals a local word that has one. That is why d goes
    // out with the current time even in the row of unchanged words.
    const auto known = stateOf(3,
        {live("a", "ship", 5), live("b", "boat", 6), live("c", "oar", 7), {.id = "d", .text = "sail", .updatedAt = 8}});
    // Local words keep their order and the tombstones follow, sorted by identifier. A known time
    // is kept only if text and kind both match. For a repeated identifier the first entry counts,
    // so "other" is not sent.
    const struct {
        const char* why;
        std::vector<LocalWord> local;
        std::vector<WireWord> expected;
    } cases[] = {
        {"unchanged words keep the service's time",
            {{"a", "ship", "英文词"}, {"b", "boat", "英文词"}, {"c", "oar", "英文词"}, {"d", "sail", "英文词"}},
            {live("a", "ship", 5), live("b", "boat", 6), live("c", "oar", 7), live("d", "sail", kNow)}},
        {"an edited text or kind is new",
            {{"a", "Ship", "英文词"}, {"b", "boat", "其他"}, {"c", "oar", "英文词"}, {"d", "sail", "英文词"}},
            {live("a", "Ship", kNow), live("b", "boat", kNow, "其他"), live("c", "oar", 7), live("d", "sail", kNow)}},
        {"deleted words become tombstones after the local ones", {{"x", "new", "其他"}, {"b", "boat", "英文词"}},
            {live("x", "new", kNow, "其他"), live("b", "boat", 6), tombstone("a"), tombstone("c"), tombstone("d")}},
        {"an empty list deletes everything known", {},
            {tombstone("a"), tombstone("b"), tombstone("c"), tombstone("d")}},
        {"a repeated identifier goes out once",
            {{"a", "ship", "英文词"}, {"a", "other", "英文词"}, {"b", "boat", "英文词"}, {"c", "oar", "英文词"},
                {"d", "sail", "英文词"}},
            {live("a", "ship", 5), live("b", "boat", 6), live("c", "oar", 7), live("d", "sail", kNow)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(WordSync::outgoing(c.local, known, kNow), c.expected);
    }
}

// Members that do not apply are left out and not sent as null: a live word has no deleted flag,
// and a tombstone has neither text nor kind.
TEST(WordSyncTest, RecordsGoOutWithExactlyTheirMembers)
{
    const auto sent = WordSync::outgoing({{"n", "new", "其他"}}, stateOf(1, {live("gone", "old")}), kNow);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(wireWordJson(sent[0]), parseJson(R"({"id":"n","text":"new","kind":"其他","updatedAt":1700000000000})"));
    EXPECT_EQ(wireWordJson(sent[1]), parseJson(R"({"id":"gone","updatedAt":1700000000000,"deleted":true})"));
}

TEST(WordSyncTest, AdoptLetsTheServiceDecide)
{
    // This order decides the order of the result: words already here keep their places whatever
    // the reply's order, and unknown ones follow.
    const std::vector<LocalWord> sent{{"a", "ship", "英文词"}, {"b", "boat", "英文词"}, {"c", "oar", "英文词"}};
    const struct {
        const char* why;
        std::vector<WireWord> reply;
        std::vector<LocalWord> expected;
    } cases[] = {
        {"words new to this computer come last, in reply order",
            {live("y", "yacht"), live("a", "ship"), live("x", "ferry"), live("c", "oar"), live("b", "boat")},
            {{"a", "ship", "英文词"}, {"b", "boat", "英文词"}, {"c", "oar", "英文词"}, {"y", "yacht", "英文词"},
                {"x", "ferry", "英文词"}}},
        {"a word the service no longer lists disappears", {live("a", "ship"), live("c", "oar")},
            {{"a", "ship", "英文词"}, {"c", "oar", "英文词"}}},
        {"the service's wording wins", {live("a", "Ship", 10, "专业词"), live("b", "boat"), live("c", "oar")},
            {{"a", "Ship", "专业词"}, {"b", "boat", "英文词"}, {"c", "oar", "英文词"}}},
        {"deleted and incomplete records are dropped",
            {tombstone("a"), {.id = "b", .kind = "英文词", .updatedAt = 1}, {.id = "c", .text = "oar", .updatedAt = 1},
                {.id = "z", .text = "z", .kind = "其他", .updatedAt = 1, .deleted = false}},
            {{"z", "z", "其他"}}},
        {"a repeated identifier is adopted once, with its last live record",
            {live("y", "first"), live("a", "ship"), live("y", "second"), tombstone("y"), live("a", "SHIP")},
            {{"a", "SHIP", "英文词"}, {"y", "second", "英文词"}}},
        {"an empty reply empties the list", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto adoption = WordSync::adopt({.revision = 9, .words = c.reply}, sent);
        EXPECT_EQ(adoption.local, c.expected);
        EXPECT_EQ(adoption.state.revision, 9);
        // The state knows exactly the adopted words. A dropped record left in it would be missing
        // from the local list, and the next outgoing call would send a tombstone for it.
        ASSERT_EQ(adoption.state.known.size(), c.expected.size());
        for (const auto& word : c.expected) {
            const auto& record = adoption.state.known.at(word.id);
            EXPECT_EQ(record.text, word.text);
            EXPECT_EQ(record.kind, word.kind);
        }
    }
}

TEST(WordSyncTest, AdoptingALocalListThatRepeatsAnIdentifierKeepsOneEntry)
{
    // The reply holds the word once but the local list offers two places for it; only the first is
    // filled.
    const auto adoption = WordSync::adopt(
        {.revision = 2, .words = {live("a", "ship")}}, {{"a", "ship", "英文词"}, {"a", "ship", "英文词"}});
    EXPECT_EQ(adoption.local, (std::vector<LocalWord>{{"a", "ship", "英文词"}}));
}

TEST(WordSyncTest, StateIsStoredAsJsonKeyedByIdentifier)
{
    const auto state = stateOf(7, {live("a", "ship", 5), {.id = "b", .text = "boat", .updatedAt = 6}});
    const auto json = wordSyncStateJson(state);
    EXPECT_EQ(json,
        parseJson(R"({"revision":7,"known":{"a":{"id":"a","text":"ship","kind":"英文词","updatedAt":5},)"
                  R"("b":{"id":"b","text":"boat","updatedAt":6}}})"));
    // Goes through text and back, so the test covers what a stored file would hold and not only
    // the value in memory.
    EXPECT_EQ(decodeWordSyncState(parseJson(encodeJson(json))), state);
    EXPECT_EQ(decodeWordSyncState(parseJson(R"({"revision":0,"known":{}})")), WordSyncState{});

    // The whole state is refused if a part is missing or has the wrong type. A record may lack its
    // kind, as b does above, but a bare identifier is not enough, and the revision must be a whole
    // number.
    const char* const broken[] = {
        R"({"known":{}})",
        R"({"revision":1})",
        R"({"revision":1,"known":[]})",
        R"({"revision":1,"known":{"a":{"id":"a"}}})",
        R"({"revision":1.5,"known":{}})",
        R"([])",
    };
    for (const auto* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)decodeWordSyncState(parseJson(text)), JsonDecodeError);
    }
}

} // namespace
} // namespace velmora

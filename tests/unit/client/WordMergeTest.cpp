/*
 * Checks the request and the reply of a word merge. The request must carry the given words
 * unaltered, and the reply decoder is run over variations of one good reply. Those variations
 * separate replies that cannot be read from replies that read well but break a limit.
 */
#include "client/WordMerge.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

json words(std::size_t count)
{
    // Starting from an explicit array makes a count of 0 give [] instead of null. The index in
    // each id keeps the ids distinct.
    auto list = json::array();
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({{"id", "w" + std::to_string(i)}, {"text", "word"}, {"kind", "term"}, {"updatedAt", 1}});
    return list;
}

TEST(WordMergeTest, SendsTheListExactlyAsGiven)
{
    EXPECT_EQ(encodeJson(encodeWordMerge({})), R"({"words":[]})");
    // The second word sets neither text nor kind, and both keys are absent from its JSON. The
    // deleted key appears for it alone, since the first word leaves the flag unset.
    const std::vector<WireWord> list{
        {.id = "w1", .text = "墨川", .kind = "name", .updatedAt = 1'700'000'000'000},
        {.id = "w2", .updatedAt = 1'700'000'000'001, .deleted = true},
    };
    EXPECT_EQ(encodeWordMerge(list),
        json::parse(R"({"words":[{"id":"w1","text":"墨川","kind":"name","updatedAt":1700000000000},
                                 {"id":"w2","updatedAt":1700000000001,"deleted":true}]})"));
}

TEST(WordMergeTest, ReplyNeedsANonNegativeRevisionAndAtMost400Words)
{
    const json good{{"revision", 3}, {"words", words(2)}};
    EXPECT_EQ(decodeWordMerge(good).words.size(), 2U);

    // A missing or wrongly typed member is undecodable; a readable value out of range, such as
    // revision -1 or 401 words, is an invalidResponse. A word without text still passes, as does a
    // deleted one that has text.
    expectVerdicts(good,
        {
            {"revision 0", [](json& j) { j["revision"] = 0; }, accepted},
            {"400 words", [](json& j) { j["words"] = words(400); }, accepted},
            {"words the syncer will not adopt",
                [](json& j) {
                    j["words"][0]["deleted"] = true;
                    j["words"][1].erase("text");
                },
                accepted},
            {"revision -1", [](json& j) { j["revision"] = -1; }, invalidResponse},
            {"401 words", [](json& j) { j["words"] = words(401); }, invalidResponse},
            {"revision missing", [](json& j) { j.erase("revision"); }, undecodable},
            {"revision with a fraction", [](json& j) { j["revision"] = 3.5; }, undecodable},
            {"words missing", [](json& j) { j.erase("words"); }, undecodable},
            {"a word without id", [](json& j) { j["words"][0].erase("id"); }, undecodable},
            {"a word without updatedAt", [](json& j) { j["words"][1].erase("updatedAt"); }, undecodable},
            {"deleted as text", [](json& j) { j["words"][0]["deleted"] = "true"; }, undecodable},
        },
        decodeWordMerge);
}

} // namespace
} // namespace velmora

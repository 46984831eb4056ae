/*
 * Checks the dictionary query body and the rules for its reply. The decoder takes the word that
 * was asked along with the reply, since the reply has to echo it. Failures come in two kinds:
 * undecodable when a field is missing or has the wrong type, invalidResponse when the types fit
 * but a limit or the echo does not. Either one refuses the whole reply, not just the item at
 * fault.
 */
#include "service/DictionaryItem.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

// Only the word varies, and the other texts are valid for any word, so an added item never breaks
// a rule by its own content.
json item(std::string word)
{
    return json{{"word", std::move(word)}, {"phonetic", "ʃɪp"}, {"meaning", "船"}, {"sentence", "The ship sailed."},
        {"translation", "船开走了。"}};
}

json goodReply()
{
    // The elements of the inner list are objects, not name and value pairs, so the library builds
    // an array from them.
    return json{{"query", "ship"}, {"items", {item("ship"), item("shipping")}}};
}

TEST(DictionaryItemTest, EncodesTheQuery)
{
    // The capital letter and the trailing blank go out as given; a caller who wants them tidied
    // does so before encoding.
    EXPECT_EQ(encodeDictionaryQuery("Ship "), (json{{"query", "Ship "}}));
}

TEST(DictionaryItemTest, ReturnsTheItemsInTheServicesOrder)
{
    const auto items = decodeDictionaryReply(goodReply(), "ship");
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0], (DictionaryItem{"ship", "ʃɪp", "船", "The ship sailed.", "船开走了。"}));
    EXPECT_EQ(items[1].word, "shipping");

    // No items is a valid answer, not a failure.
    EXPECT_TRUE(decodeDictionaryReply(json{{"query", "ship"}, {"items", json::array()}}, "ship").empty());
}

TEST(DictionaryItemTest, OneBadItemRefusesTheWholeReply)
{
    // Accepted are up to three items, a word of 1 to 60 characters, a meaning of 1 to 200, a
    // phonetic of up to 100, and a sentence and translation of up to 300 each. The echoed query
    // must match exactly, so Ship does not answer ship. Rows just inside and just outside a limit
    // belong together: when a limit moves, change both.
    expectVerdicts(goodReply(),
        {
            {"three items", [](json& j) { j["items"].push_back(item("ships")); }, accepted},
            {"empty phonetic, sentence and translation",
                [](json& j) {
                    // These three may be empty but not absent or null, as the undecodable rows
                    // below show.
                    j["items"][1]["phonetic"] = "";
                    j["items"][1]["sentence"] = "";
                    j["items"][1]["translation"] = "";
                },
                accepted},
            {"a word of 60 characters", [](json& j) { j["items"][1]["word"] = repeated("w", 60); }, accepted},
            {"limits at their ends",
                [](json& j) {
                    // Limits count characters, not bytes: 200 of these take 600 bytes in UTF-8 and
                    // still pass.
                    j["items"][0]["meaning"] = repeated("意", 200);
                    j["items"][0]["phonetic"] = repeated("ə", 100);
                    j["items"][0]["sentence"] = repeated("s", 300);
                    j["items"][0]["translation"] = repeated("译", 300);
                },
                accepted},
            {"four valid items",
                [](json& j) {
                    // The good reply already has two items, so these make four. Each is valid by
                    // itself, which leaves the count as the only ground for refusal.
                    j["items"].push_back(item("ships"));
                    j["items"].push_back(item("shipped"));
                },
                invalidResponse},
            {"the query in another letter case", [](json& j) { j["query"] = "Ship"; }, invalidResponse},
            {"a word of 61 characters", [](json& j) { j["items"][1]["word"] = repeated("w", 61); }, invalidResponse},
            {"an empty word", [](json& j) { j["items"][1]["word"] = ""; }, invalidResponse},
            {"an empty meaning", [](json& j) { j["items"][0]["meaning"] = ""; }, invalidResponse},
            {"a meaning of 201 characters", [](json& j) { j["items"][0]["meaning"] = repeated("意", 201); },
                invalidResponse},
            {"a phonetic of 101 characters", [](json& j) { j["items"][0]["phonetic"] = repeated("ə", 101); },
                invalidResponse},
            {"a sentence of 301 characters", [](json& j) { j["items"][0]["sentence"] = repeated("s", 301); },
                invalidResponse},
            {"a translation of 301 characters", [](json& j) { j["items"][0]["translation"] = repeated("译", 301); },
                invalidResponse},
            {"query missing", [](json& j) { j.erase("query"); }, undecodable},
            {"items missing", [](json& j) { j.erase("items"); }, undecodable},
            {"items an object", [](json& j) { j["items"] = json::object(); }, undecodable},
            {"an item that is a string", [](json& j) { j["items"][0] = "ship"; }, undecodable},
            {"an item without phonetic: required, though it may be empty",
                [](json& j) { j["items"][0].erase("phonetic"); }, undecodable},
            {"an item with a null sentence", [](json& j) { j["items"][0]["sentence"] = nullptr; }, undecodable},
        },
        [](const json& reply) { return decodeDictionaryReply(reply, "ship"); });
}

} // namespace
} // namespace velmora

/*
 * Checks how WireWord travels to JSON and back, when a word counts as live, and which JSON the
 * decoders refuse. Optional fields that are absent stay absent on the way out, and decoding that
 * output gives back an equal word.
 */
#include "lookup/WireWord.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

TEST(WireWordTest, WritesOnlyThePresentFields)
{
    const WireWord tombstone{.id = "w1", .updatedAt = 1'700'000'000'000, .deleted = true};
    // The whole object is compared, so a key written for an absent field, even as null, fails the
    // test.
    EXPECT_EQ(wireWordJson(tombstone), (json{{"id", "w1"}, {"updatedAt", 1'700'000'000'000}, {"deleted", true}}));

    const WireWord word{.id = "w2", .text = "墨川", .kind = "name", .updatedAt = 5};
    EXPECT_EQ(wireWordJson(word), (json{{"id", "w2"}, {"text", "墨川"}, {"kind", "name"}, {"updatedAt", 5}}));

    EXPECT_EQ(decodeWireWord(wireWordJson(tombstone)), tombstone);
    EXPECT_EQ(decodeWireWord(wireWordJson(word)), word);
}

TEST(WireWordTest, LiveMeansNotDeletedWithTextAndKind)
{
    // An unset deleted counts the same as false, while a missing text or kind is enough to make a
    // word not live.
    const struct {
        const char* why;
        WireWord word;
        bool live;
    } cases[] = {
        {"text and kind", {.id = "w", .text = "t", .kind = "k"}, true},
        {"deleted false", {.id = "w", .text = "t", .kind = "k", .deleted = false}, true},
        {"deleted", {.id = "w", .text = "t", .kind = "k", .deleted = true}, false},
        {"no text", {.id = "w", .kind = "k"}, false},
        {"no kind", {.id = "w", .text = "t"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.word.isLive(), c.live);
    }
}

TEST(WireWordTest, RefusesWhatIsNotStrictlyTyped)
{
    // The rows edit this well-formed object, so a refusal comes from the edit: null will do for
    // the three optional fields, but id and updatedAt must be there. The number beyond 64 bits is
    // 2^63, one above the largest signed value.
    const json good{{"id", "w1"}, {"text", "t"}, {"kind", "k"}, {"updatedAt", 1}, {"deleted", false}};
    expectVerdicts(good,
        {
            {"text, kind and deleted null",
                [](json& j) {
                    j["text"] = nullptr;
                    j["kind"] = nullptr;
                    j["deleted"] = nullptr;
                },
                accepted},
            {"id missing", [](json& j) { j.erase("id"); }, undecodable},
            {"updatedAt missing", [](json& j) { j.erase("updatedAt"); }, undecodable},
            {"updatedAt with a fraction", [](json& j) { j["updatedAt"] = 1.5; }, undecodable},
            {"updatedAt beyond 64 bits", [](json& j) { j["updatedAt"] = 9223372036854775808ULL; }, undecodable},
            {"deleted as 1", [](json& j) { j["deleted"] = 1; }, undecodable},
        },
        decodeWireWord);

    // A list without its words is refused rather than read as empty.
    EXPECT_EQ(verdictOf([] { (void)decodeWireWordList(json{{"revision", 1}}); }), undecodable);
}

} // namespace
} // namespace velmora

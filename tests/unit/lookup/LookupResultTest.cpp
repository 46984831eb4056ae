/*
 * Pins the JSON form of a lookup result in both directions: encoding leaves out optionals that
 * hold nothing, decoding rebuilds an equal value, and a reply with a missing or wrongly typed
 * field is refused.
 */
#include "lookup/LookupResult.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

TEST(LookupResultTest, WritesAbsentOptionalsAsNothingAndReadsThemBack)
{
    const LookupResult bare{"ship", std::nullopt, std::nullopt, "船只", "船开走了。"};
    EXPECT_EQ(lookupResultJson(bare), (json{{"word", "ship"}, {"meaning", "船只"}, {"translation", "船开走了。"}}));
    EXPECT_EQ(decodeLookupResult(lookupResultJson(bare)), bare);

    const LookupResult full{"ship", "ʃɪp", "船", "船只", "船开走了。"};
    EXPECT_EQ(decodeLookupResult(lookupResultJson(full)), full);
}

TEST(LookupResultTest, RefusesWhatIsNotStrictlyTyped)
{
    const json good{{"word", "ship"}, {"phonetic", "ʃɪp"}, {"meaning", "船只"}, {"translation", "船开走了。"}};
    // Each row pairs one edit with the verdict it must bring. A null phonetic passes because that
    // field is optional, so null reads like an absent key, while a null translation is refused.
    expectVerdicts(good,
        {
            {"phonetic null", [](json& j) { j["phonetic"] = nullptr; }, accepted},
            {"word missing", [](json& j) { j.erase("word"); }, undecodable},
            {"meaning a number", [](json& j) { j["meaning"] = 1; }, undecodable},
            {"translation null", [](json& j) { j["translation"] = nullptr; }, undecodable},
            {"basicMeaning a list", [](json& j) { j["basicMeaning"] = json::array(); }, undecodable},
        },
        decodeLookupResult);
}

} // namespace
} // namespace velmora

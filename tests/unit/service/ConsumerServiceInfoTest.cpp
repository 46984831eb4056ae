/*
 * Checks the decoding of the service information: a required capabilities record and two optional
 * ones, latestClient and program. goodInfo is the full reply that the first test reads back and
 * the table damages row by row. The middle test uses a bare reply to show what may be left out.
 * Optional here means missing or null, never a value of the wrong type.
 */
#include "service/ConsumerServiceInfo.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

json goodInfo()
{
    return json::parse(R"({
        "capabilities": {"smsLogin": true, "registration": false, "demoLogin": false, "translate": true, "dictionary": true},
        "latestClient": {"version": "1.4.0", "build": 140, "downloadUrl": "https://example.test/v.dmg", "sha256": "ab"},
        "program": {"trialDays": 7, "referralBonusDays": 3}
    })");
}

TEST(ConsumerServiceInfoTest, DecodesEveryRecord)
{
    const auto info = decodeConsumerServiceInfo(goodInfo());
    // The values stand in the order smsLogin, registration, demoLogin, translate, dictionary; a
    // new field in the middle of the record would shift them.
    EXPECT_EQ(info.capabilities, (ConsumerServiceInfo::Capabilities{true, false, false, true, true}));
    EXPECT_EQ(info.latestClient, (ConsumerServiceInfo::LatestClient{"1.4.0", 140, "https://example.test/v.dmg", "ab"}));
    EXPECT_EQ(info.program, (ConsumerServiceInfo::Program{7, 3}));
}

TEST(ConsumerServiceInfoTest, OptionalRecordsAndCapabilitiesMayBeMissingOrNull)
{
    // demoLogin is null while translate and dictionary are missing, and all three must end as
    // nullopt. A caller can therefore tell a capability the service did not mention from one it
    // switched off.
    const auto bare = decodeConsumerServiceInfo(
        json::parse(R"({"capabilities": {"smsLogin": true, "registration": true, "demoLogin": null}})"));
    EXPECT_EQ(bare.latestClient, std::nullopt);
    EXPECT_EQ(bare.program, std::nullopt);
    EXPECT_EQ(bare.capabilities.demoLogin, std::nullopt);
    EXPECT_EQ(bare.capabilities.translate, std::nullopt);
    EXPECT_EQ(bare.capabilities.dictionary, std::nullopt);
}

TEST(ConsumerServiceInfoTest, RefusesWhatIsNotStrictlyTyped)
{
    // Only smsLogin and registration are required among the capabilities. Within an optional
    // record the rules still hold: latestClient may lack sha256 but not downloadUrl, and a program
    // without trialDays fails the reply instead of counting as no program.
    expectVerdicts(goodInfo(),
        {
            {"latestClient null", [](json& j) { j["latestClient"] = nullptr; }, accepted},
            {"a build without sha256", [](json& j) { j["latestClient"].erase("sha256"); }, accepted},
            {"capabilities missing", [](json& j) { j.erase("capabilities"); }, undecodable},
            {"capabilities null", [](json& j) { j["capabilities"] = nullptr; }, undecodable},
            {"smsLogin missing", [](json& j) { j["capabilities"].erase("smsLogin"); }, undecodable},
            {"smsLogin as 1", [](json& j) { j["capabilities"]["smsLogin"] = 1; }, undecodable},
            {"registration as text", [](json& j) { j["capabilities"]["registration"] = "true"; }, undecodable},
            {"translate as text", [](json& j) { j["capabilities"]["translate"] = "yes"; }, undecodable},
            {"a build with a fraction", [](json& j) { j["latestClient"]["build"] = 140.5; }, undecodable},
            {"a build without downloadUrl", [](json& j) { j["latestClient"].erase("downloadUrl"); }, undecodable},
            {"a program without trialDays", [](json& j) { j["program"].erase("trialDays"); }, undecodable},
            {"a program that is a list",
                [](json& j) {
                    // The list holds the right numbers in field order, yet it must fail, because
                    // the fields are looked up by name.
                    j["program"] = json::array({7, 3});
                },
                undecodable},
        },
        decodeConsumerServiceInfo);
}

} // namespace
} // namespace velmora

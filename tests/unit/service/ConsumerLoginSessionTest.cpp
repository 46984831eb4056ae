/*
 * Checks how a login reply decodes, above all its optional invite outcome. An absent outcome and
 * an outcome without a reason are kept apart, and a malformed one fails the whole session instead
 * of being dropped. A final check covers the SMS challenge decoder.
 */
#include "service/ConsumerLoginSession.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

TEST(ConsumerLoginSessionTest, DecodesTheInviteOutcome)
{
    const auto session = decodeConsumerLoginSession(
        json::parse(R"({"token":"t","expiresAt":5,"invite":{"state":"rejected","reason":"CODE_USED"}})"));
    EXPECT_EQ(session.invite, (ConsumerInviteOutcome{"rejected", "CODE_USED"}));
    EXPECT_EQ(
        decodeConsumerLoginSession(json::parse(R"({"token":"t","expiresAt":5,"invite":null})")).invite, std::nullopt);
    // A null reason empties only the reason; the invite itself stays, unlike the null invite
    // above.
    EXPECT_EQ(decodeConsumerLoginSession(
                  json::parse(R"({"token":"t","expiresAt":5,"invite":{"state":"none","reason":null}})"))
                  .invite,
        (ConsumerInviteOutcome{"none", std::nullopt}));
}

TEST(ConsumerLoginSessionTest, RefusesWhatIsNotStrictlyTyped)
{
    const json good{{"token", "t"}, {"expiresAt", 5}, {"invite", {{"state", "accepted"}}}};
    // The expiry row uses 2 to the power of 63, one more than a signed 64-bit integer can hold.
    // The ULL suffix keeps it an exact unsigned number in the JSON, so the decoder has to refuse
    // it rather than wrap it.
    expectVerdicts(good,
        {
            {"the good reply", [](json&) {}, accepted},
            {"an invite lacking state fails as a whole", [](json& j) { j["invite"].erase("state"); }, undecodable},
            {"an invite that is a string", [](json& j) { j["invite"] = "accepted"; }, undecodable},
            {"a reason that is a number", [](json& j) { j["invite"]["reason"] = 3; }, undecodable},
            {"token null", [](json& j) { j["token"] = nullptr; }, undecodable},
            {"expiry beyond 64 bits", [](json& j) { j["expiresAt"] = 9223372036854775808ULL; }, undecodable},
        },
        decodeConsumerLoginSession);

    EXPECT_EQ(verdictOf([] { (void)decodeConsumerSMSChallenge(json::parse(R"({"challengeId":"c","expiresAt":1})")); }),
        undecodable);
}

} // namespace
} // namespace velmora

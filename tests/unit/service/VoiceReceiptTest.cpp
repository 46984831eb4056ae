/*
 * Pins what decoding a voice receipt accepts. A required field that is missing, null or of the
 * wrong type makes the receipt undecodable, while attempt may be absent or null. Values are not
 * judged at this step, so 20 charged units against 14 raw ones still decode.
 */
#include "service/VoiceReceipt.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

TEST(VoiceReceiptTest, ReadingChecksOnlyPresenceAndTypes)
{
    const json good{{"taskId", "T-1"}, {"outcome", "delivered"}, {"chargedUnits", 12}, {"rawUnits", 14}};
    EXPECT_EQ(decodeVoiceReceipt(good), (VoiceReceipt{"T-1", "delivered", 12, 14, std::nullopt}));

    // A number with a fraction is refused and not cut down: 1.5 charged units must not turn into 1
    // unnoticed.
    expectVerdicts(good,
        {
            {"with an attempt", [](json& j) { j["attempt"] = 2; }, accepted},
            {"attempt null", [](json& j) { j["attempt"] = nullptr; }, accepted},
            {"charged above raw: for the stream to judge", [](json& j) { j["chargedUnits"] = 20; }, accepted},
            {"another outcome: for the stream to judge", [](json& j) { j["outcome"] = "refunded"; }, accepted},
            {"taskId missing", [](json& j) { j.erase("taskId"); }, undecodable},
            {"outcome null", [](json& j) { j["outcome"] = nullptr; }, undecodable},
            {"chargedUnits with a fraction", [](json& j) { j["chargedUnits"] = 1.5; }, undecodable},
            {"rawUnits as text", [](json& j) { j["rawUnits"] = "14"; }, undecodable},
            {"attempt with a fraction", [](json& j) { j["attempt"] = 1.5; }, undecodable},
        },
        decodeVoiceReceipt);
}

} // namespace
} // namespace velmora

/*
 * Checks that a task status decodes with or without its receipt, and that the decoder tests shape
 * only. The table edits one sound reply per row; rows with odd but well-typed content are
 * accepted, so judging them is left to the caller.
 */
#include "service/ConsumerTaskStatus.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

json goodStatus()
{
    return json::parse(R"({
        "id": "T-12345678", "state": "delivered", "attempt": 1,
        "receipt": {"taskId": "T-12345678", "outcome": "delivered", "chargedUnits": 12, "rawUnits": 14, "attempt": 1}
    })");
}

TEST(ConsumerTaskStatusTest, DecodesTheReceiptWhenPresent)
{
    const auto status = decodeConsumerTaskStatus(goodStatus());
    EXPECT_EQ(status.id, "T-12345678");
    EXPECT_EQ(status.state, "delivered");
    EXPECT_EQ(status.attempt, 1);
    EXPECT_EQ(status.receipt, (VoiceReceipt{"T-12345678", "delivered", 12, 14, 1}));

    // Each call of goodStatus parses a fresh value, so erasing the receipt here touches nothing
    // else.
    auto withoutReceipt = goodStatus();
    withoutReceipt.erase("receipt");
    EXPECT_EQ(decodeConsumerTaskStatus(withoutReceipt).receipt, std::nullopt);
}

TEST(ConsumerTaskStatusTest, DecodingIsItsOnlyCheck)
{
    // A null receipt equals a missing one, but a receipt that is present must be complete. Its
    // taskId is not compared with the status id, so a caller has to do that before relying on the
    // units. The units value 1.0 is refused although it is whole: JSON parsing and the library
    // keep it as a floating-point number, and the number's type decides.
    expectVerdicts(goodStatus(),
        {
            {"the good reply", [](json&) {}, accepted},
            {"receipt null", [](json& j) { j["receipt"] = nullptr; }, accepted},
            {"a receipt for another task: the caller decides", [](json& j) { j["receipt"]["taskId"] = "other"; },
                accepted},
            {"another state", [](json& j) { j["state"] = "processing"; }, accepted},
            {"id missing", [](json& j) { j.erase("id"); }, undecodable},
            {"state null", [](json& j) { j["state"] = nullptr; }, undecodable},
            {"attempt with a fraction", [](json& j) { j["attempt"] = 1.5; }, undecodable},
            {"receipt not an object", [](json& j) { j["receipt"] = "r"; }, undecodable},
            {"receipt without rawUnits", [](json& j) { j["receipt"].erase("rawUnits"); }, undecodable},
            {"receipt with fractional units", [](json& j) { j["receipt"]["chargedUnits"] = 1.0; }, undecodable},
        },
        decodeConsumerTaskStatus);
}

} // namespace
} // namespace velmora

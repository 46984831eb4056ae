/*
 * Checks that a device list decodes in order, that the optional current flag keeps three states,
 * and that one bad device fails the whole list. The first test reads three devices back, the
 * second applies one edit per row to a minimal good list and compares verdicts.
 */
#include "service/ConsumerDevice.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

TEST(ConsumerDeviceTest, AMissingCurrentFlagIsNotFalse)
{
    const auto devices = decodeDeviceList(json::parse(R"({"items": [
        {"id": "D-1", "name": "Desk", "expiresAt": 5, "current": true},
        {"id": "D-2", "name": "Laptop", "expiresAt": 6},
        {"id": "D-3", "name": "Old", "expiresAt": 7, "current": false}
    ]})"));
    ASSERT_EQ(devices.size(), 3U);
    EXPECT_EQ(devices[0], (ConsumerDevice{"D-1", "Desk", 5, true}));
    // D-2 has no flag and must stay nullopt, while D-3 says false outright; a default of false
    // would merge the two.
    EXPECT_EQ(devices[1].current, std::nullopt);
    EXPECT_EQ(devices[2].current, false);
}

TEST(ConsumerDeviceTest, OneBadDeviceFailsTheList)
{
    // The extra brace level makes items a list of one object, which the edits reach as items[0].
    const json good{{"items", {{{"id", "D-1"}, {"name", "Desk"}, {"expiresAt", 5}}}}};
    expectVerdicts(good,
        {
            {"the good list", [](json&) {}, accepted},
            {"a device without name", [](json& j) { j["items"][0].erase("name"); }, undecodable},
            {"current as text", [](json& j) { j["items"][0]["current"] = "true"; }, undecodable},
            {"expiry with a fraction", [](json& j) { j["items"][0]["expiresAt"] = 5.5; }, undecodable},
            {"items an object", [](json& j) { j["items"] = json::object(); }, undecodable},
        },
        decodeDeviceList);
}

} // namespace
} // namespace velmora

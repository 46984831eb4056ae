/*
 * Checks how a JSON account reply is decoded into a ConsumerAccountSnapshot. Two builders supply a
 * reply with only the required parts and one with the optional parts added; the tests compare
 * decoded fields, then break single fields and expect the whole reply to be refused. Missing and
 * null mean the same for optional parts, but an optional part that is present must be complete and
 * correctly typed.
 */
#include "service/ConsumerAccountSnapshot.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

// Only the available amount varies. The optional settledUnits and unlimited are left out, so a
// caller adds them where it needs them.
json feature(std::int64_t available)
{
    return json{{"availableUnits", available}, {"freeUnits", 2000}, {"chargedDuringCycle", 150}};
}

json minimalSnapshot()
{
    // Lists made up of pairs that begin with a string become JSON objects, which is how these
    // nested braces turn into records.
    return json{
        {"account",
            {{"id", "A-1"}, {"phoneMask", "138****8000"}, {"registeredAt", 1'700'000'000'000}, {"status", "active"}}},
        {"quota", {{"cycle", {{"expiresAt", 1'800'000'000'000}}}, {"voice", feature(1850)}, {"lookup", feature(40)}}},
    };
}

json fullSnapshot()
{
    // Building on the minimal reply keeps the required parts identical in both. Only voice gains
    // settledUnits and unlimited; lookup stays without them, so one reply covers both forms.
    auto snapshot = minimalSnapshot();
    snapshot["quota"]["phase"] = "trial";
    snapshot["quota"]["trialEndsAt"] = 1'750'000'000'000;
    snapshot["quota"]["voice"]["settledUnits"] = 1800;
    snapshot["quota"]["voice"]["unlimited"] = false;
    snapshot["trial"] = {{"endsAt", 1'750'000'000'000}, {"active", true}, {"inviteBonusDays", 3}};
    snapshot["cards"] = {{"unused", 2}, {"nextExpiresAt", 1'760'000'000'000}};
    snapshot["referral"]
        = {{"code", "REF1"}, {"invited", 4}, {"rewarded", 2}, {"pending", 1}, {"capped", 1}, {"inviteBonusDays", 3}};
    return snapshot;
}

TEST(ConsumerAccountSnapshotTest, DecodesEveryRecord)
{
    const auto snapshot = decodeConsumerAccountSnapshot(fullSnapshot());
    EXPECT_EQ(snapshot.account, (ConsumerAccount{"A-1", "138****8000", 1'700'000'000'000, "active"}));
    EXPECT_EQ(snapshot.quota.phase, "trial");
    EXPECT_EQ(snapshot.quota.trialEndsAt, 1'750'000'000'000);
    EXPECT_EQ(snapshot.quota.cycle.expiresAt, 1'800'000'000'000);
    // The values stand in the order available, free, charged, settled, unlimited, so 1850 is what
    // feature() was given and 1800 was added by the full reply.
    EXPECT_EQ(snapshot.quota.voice, (ConsumerQuota::Feature{1850, 2000, 150, 1800, false}));
    // Absent optional fields stay empty and do not turn into 0 or false.
    EXPECT_EQ(snapshot.quota.lookup, (ConsumerQuota::Feature{40, 2000, 150, std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.trial, (ConsumerTrial{1'750'000'000'000, true, 3}));
    EXPECT_EQ(snapshot.cards, (ConsumerCardSummary{2, 1'760'000'000'000}));
    EXPECT_EQ(snapshot.referral, (ConsumerReferral{"REF1", 4, 2, 1, 1, 3}));
}

TEST(ConsumerAccountSnapshotTest, OptionalRecordsMayBeMissingOrNull)
{
    const auto minimal = decodeConsumerAccountSnapshot(minimalSnapshot());
    EXPECT_EQ(minimal.trial, std::nullopt);
    EXPECT_EQ(minimal.cards, std::nullopt);
    EXPECT_EQ(minimal.referral, std::nullopt);
    EXPECT_EQ(minimal.quota.phase, std::nullopt);

    auto nulls = minimalSnapshot();
    nulls["trial"] = nullptr;
    nulls["cards"] = nullptr;
    nulls["referral"] = nullptr;
    nulls["quota"]["voice"]["unlimited"] = nullptr;
    // Comparing whole snapshots shows that null leaves no trace anywhere, including in the nested
    // unlimited field.
    EXPECT_EQ(decodeConsumerAccountSnapshot(nulls), minimal);
}

TEST(ConsumerAccountSnapshotTest, ANestedRecordThatFailsFailsTheWholeReply)
{
    // The cases start from the full reply so that the optional records are there to be broken.
    // Numbers are judged by how JSON holds them: 1e12 is a whole amount but is stored as floating
    // point, so it is refused just like 2.5.
    expectVerdicts(fullSnapshot(),
        {
            {"negative and zero amounts decode unchanged",
                [](json& j) {
                    // Amounts are not checked for range, so a negative balance is passed on as it
                    // came.
                    j["quota"]["voice"]["availableUnits"] = -5;
                    j["quota"]["lookup"]["availableUnits"] = 0;
                },
                accepted},
            {"unknown keys anywhere",
                [](json& j) {
                    // Extra keys are ignored both at the top level and inside a nested record, so
                    // a reply that gains fields still decodes.
                    j["extra"] = 1;
                    j["quota"]["voice"]["extra"] = {1};
                },
                accepted},
            {"voice without chargedDuringCycle", [](json& j) { j["quota"]["voice"].erase("chargedDuringCycle"); },
                undecodable},
            {"account without status", [](json& j) { j["account"].erase("status"); }, undecodable},
            {"account missing", [](json& j) { j.erase("account"); }, undecodable},
            {"quota null", [](json& j) { j["quota"] = nullptr; }, undecodable},
            {"cycle without expiresAt", [](json& j) { j["quota"]["cycle"] = json::object(); }, undecodable},
            {"lookup allowance missing", [](json& j) { j["quota"].erase("lookup"); }, undecodable},
            {"units with a fraction", [](json& j) { j["quota"]["lookup"]["freeUnits"] = 2.5; }, undecodable},
            {"settledUnits as text", [](json& j) { j["quota"]["voice"]["settledUnits"] = "1"; }, undecodable},
            {"a trial without active", [](json& j) { j["trial"].erase("active"); }, undecodable},
            {"a card summary without unused", [](json& j) { j["cards"].erase("unused"); }, undecodable},
            {"a referral with a numeric code", [](json& j) { j["referral"]["code"] = 12; }, undecodable},
            {"registeredAt with an exponent", [](json& j) { j["account"]["registeredAt"] = 1e12; }, undecodable},
        },
        decodeConsumerAccountSnapshot);
}

} // namespace
} // namespace velmora

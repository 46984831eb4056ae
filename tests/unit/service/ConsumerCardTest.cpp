/*
 * Checks that a card list decodes into cards with their event history, and that one faulty card
 * fails the whole list instead of being skipped. goodList supplies the sound reply: one test reads
 * its fields back, the next damages it in one place per row and compares the verdict. The last
 * test goes the other way and pins the body sent to use a card.
 */
#include "service/ConsumerCard.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

// The two cards differ on purpose: C-1 has usedAt, invitee and a history, while C-2 lacks the
// first two and has an empty history. Table rows address cards and events by index, so reordering
// them changes what those rows test.
json goodList()
{
    return json::parse(R"({"items": [
        {"id": "C-1", "source": "referral", "issuedAt": 10, "expiresAt": 20, "state": "used", "usedAt": 15,
         "reason": "invite", "invitee": "139****0000",
         "history": [
            {"kind": "issued", "at": 10},
            {"kind": "used", "at": 15, "before": {"voice": 3, "lookup": 1}, "after": {"voice": 2000, "lookup": 50}}
         ]},
        {"id": "C-2", "source": "signup", "issuedAt": 11, "expiresAt": 21, "state": "unused", "reason": "welcome",
         "history": []}
    ]})");
}

TEST(ConsumerCardTest, DecodesCardsWithTheirHistoryInOrder)
{
    const auto cards = decodeCardList(goodList());
    ASSERT_EQ(cards.size(), 2U);
    EXPECT_EQ(cards[0].usedAt, 15);
    EXPECT_EQ(cards[0].invitee, "139****0000");
    ASSERT_EQ(cards[0].history.size(), 2U);
    // An issued event carries no units, so before and after must both come back as nullopt, not as
    // zero units.
    EXPECT_EQ(cards[0].history[0], (ConsumerCard::Event{"issued", 10, std::nullopt, std::nullopt}));
    EXPECT_EQ(cards[0].history[1],
        (ConsumerCard::Event{"used", 15, ConsumerCard::Units{3, 1}, ConsumerCard::Units{2000, 50}}));
    EXPECT_EQ(cards[1].id, "C-2");
    EXPECT_EQ(cards[1].usedAt, std::nullopt);
    EXPECT_TRUE(cards[1].history.empty());

    EXPECT_TRUE(decodeCardList(json{{"items", json::array()}}).empty());
}

TEST(ConsumerCardTest, OneBadCardFailsTheList)
{
    // Null units count as absent, but history and reason must be there, even when the history is
    // empty. The row with the bare array works because json's assignment takes its argument by
    // value, so the element is copied before j is replaced.
    expectVerdicts(goodList(),
        {
            {"units null", [](json& j) { j["items"][0]["history"][1]["before"] = nullptr; }, accepted},
            {"a card without history", [](json& j) { j["items"][1].erase("history"); }, undecodable},
            {"history null", [](json& j) { j["items"][1]["history"] = nullptr; }, undecodable},
            {"a card without reason", [](json& j) { j["items"][1].erase("reason"); }, undecodable},
            {"an event without at", [](json& j) { j["items"][0]["history"][0].erase("at"); }, undecodable},
            {"units without lookup", [](json& j) { j["items"][0]["history"][1]["after"].erase("lookup"); },
                undecodable},
            {"usedAt as text", [](json& j) { j["items"][0]["usedAt"] = "15"; }, undecodable},
            {"items missing", [](json& j) { j.erase("items"); }, undecodable},
            {"a bare array instead of the envelope", [](json& j) { j = j["items"]; }, undecodable},
        },
        decodeCardList);
}

TEST(ConsumerCardTest, EncodesTheUseRequest)
{
    EXPECT_EQ(encodeJson(encodeResetCardUse("0E984725-C51C-4BF4-9960-E1C80E27ABA0")),
        R"({"requestId":"0E984725-C51C-4BF4-9960-E1C80E27ABA0"})");
}

} // namespace
} // namespace velmora

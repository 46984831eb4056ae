/*
 * Checks how lookup requests are written as JSON and how the service's replies are judged. Most
 * tests start from one good reply, change a single thing in a copy and compare the verdict:
 * accepted, undecodable when a field is missing or of the wrong type, invalidResponse when the
 * types fit but a value breaks a rule. The receipt reply is milder: there a value that disagrees
 * gives an empty result instead of an error.
 */
#include "client/LookupRequest.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

// The replies below are judged against this request: the id must come back as taskId, and the word
// in the same letter case.
const LookupRequest kRequest{"6F9619FF-8B86-D011-B42D-00C04FC964FF", "ship", "The ship sailed."};

// Built anew on each call, so a test can change its copy without affecting another.
json goodDelivery()
{
    return json::parse(R"({
        "taskId": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
        "attempt": 1,
        "deliveryId": "0E984725-C51C-4BF4-9960-E1C80E27ABA0",
        "result": {"word": "ship", "phonetic": "ʃɪp", "basicMeaning": "船", "meaning": "船只", "translation": "船开走了。"},
        "policyVersion": "context-v1"
    })");
}

TEST(LookupRequestTest, EncodesTheRequestUnchanged)
{
    // The blanks and the capital are there to show that encoding neither trims nor changes case.
    const LookupRequest request{"id-1", "  Ship ", " The ship sailed. "};
    EXPECT_EQ(
        encodeLookupRequest(request), (json{{"id", "id-1"}, {"word", "  Ship "}, {"context", " The ship sailed. "}}));
    // The id is not a UUID, and encoding takes it all the same; its form is checked only when a
    // delivery is decoded.
    EXPECT_EQ(encodeLookupConfirmation("not-checked"), (json{{"deliveryId", "not-checked"}}));
}

TEST(LookupRequestTest, CreationReturnsTheDeliveryAsDecoded)
{
    const auto delivery = decodeLookupCreation(goodDelivery(), kRequest);
    EXPECT_EQ(delivery.taskId, kRequest.id);
    EXPECT_EQ(delivery.deliveryId, "0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    EXPECT_EQ(delivery.result, (LookupResult{"ship", "ʃɪp", "船", "船只", "船开走了。"}));
    EXPECT_EQ(delivery.policyVersion, "context-v1");
}

TEST(LookupRequestTest, CreationRefusesWhatTheProtocolDoesNotAllow)
{
    // Type comes before value: attempt 1.5 is undecodable, attempt 0 is an invalidResponse. A
    // deliveryId needs the dashed UUID form, in either letter case, while word and policy version
    // must match exactly. Meaning, translation and basic meaning may have up to 5000 characters
    // and phonetic up to 100; the first two may not be empty.
    expectVerdicts(goodDelivery(),
        {
            {"the good delivery", [](json&) {}, accepted},
            {"attempt 2 passes here; the coordinator refuses it", [](json& j) { j["attempt"] = 2; }, accepted},
            {"a lower-case UUID", [](json& j) { j["deliveryId"] = "0e984725-c51c-4bf4-9960-e1c80e27aba0"; }, accepted},
            {"no phonetic and no basic meaning",
                [](json& j) {
                    // One field is removed and the other set to null, so both ways of leaving out
                    // an optional field are covered.
                    j["result"].erase("phonetic");
                    j["result"]["basicMeaning"] = nullptr;
                },
                accepted},
            {"meaning of 5000 characters", [](json& j) { j["result"]["meaning"] = repeated("意", 5000); }, accepted},
            {"phonetic of 100 characters", [](json& j) { j["result"]["phonetic"] = repeated("ə", 100); }, accepted},
            {"result missing", [](json& j) { j.erase("result"); }, undecodable},
            {"result without meaning", [](json& j) { j["result"].erase("meaning"); }, undecodable},
            {"phonetic a number", [](json& j) { j["result"]["phonetic"] = 1; }, undecodable},
            {"attempt with a fraction", [](json& j) { j["attempt"] = 1.5; }, undecodable},
            {"deliveryId null", [](json& j) { j["deliveryId"] = nullptr; }, undecodable},
            {"policyVersion missing", [](json& j) { j.erase("policyVersion"); }, undecodable},
            {"another task", [](json& j) { j["taskId"] = "0E984725-C51C-4BF4-9960-E1C80E27ABA0"; }, invalidResponse},
            {"attempt 0", [](json& j) { j["attempt"] = 0; }, invalidResponse},
            {"a deliveryId that is a plain number", [](json& j) { j["deliveryId"] = "12345"; }, invalidResponse},
            {"a deliveryId without dashes", [](json& j) { j["deliveryId"] = "0E984725C51C4BF49960E1C80E27ABA0"; },
                invalidResponse},
            {"the word in another letter case", [](json& j) { j["result"]["word"] = "Ship"; }, invalidResponse},
            {"an empty meaning", [](json& j) { j["result"]["meaning"] = ""; }, invalidResponse},
            {"an empty translation", [](json& j) { j["result"]["translation"] = ""; }, invalidResponse},
            {"meaning of 5001 characters", [](json& j) { j["result"]["meaning"] = repeated("意", 5001); },
                invalidResponse},
            {"translation of 5001 characters", [](json& j) { j["result"]["translation"] = repeated("a", 5001); },
                invalidResponse},
            {"phonetic of 101 characters", [](json& j) { j["result"]["phonetic"] = repeated("ə", 101); },
                invalidResponse},
            {"basic meaning of 5001 characters", [](json& j) { j["result"]["basicMeaning"] = repeated("b", 5001); },
                invalidResponse},
            {"another policy version", [](json& j) { j["policyVersion"] = "context-v2"; }, invalidResponse},
            {"the policy version in another letter case", [](json& j) { j["policyVersion"] = "Context-V1"; },
                invalidResponse},
        },
        [](const json& reply) { return decodeLookupCreation(reply, kRequest); });
}

TEST(LookupRequestTest, LengthsCountCharactersNotBytes)
{
    // 5000 user-perceived characters, each a letter with a combining mark (3 bytes, 2 code points).
    auto reply = goodDelivery();
    // The text comes to 15,000 bytes and 10,000 code points. Counted either way it would be over
    // the limit of 5000, so it passes only if a letter and its mark count as one.
    reply["result"]["translation"] = repeated("e\u0301", 5000);
    EXPECT_EQ(verdictOf([&] { (void)decodeLookupCreation(reply, kRequest); }), accepted);
}

// The smallest receipt that is accepted, used alone and nested in the receipt reply.
json goodReceipt()
{
    return json{{"taskId", kRequest.id}, {"outcome", "delivered"}, {"chargedUnits", 1}};
}

TEST(LookupRequestTest, ConfirmationMustNameTheTaskAndChargeExactlyOneUnit)
{
    // Unknown keys are ignored, so the service may add fields. The charge must be exactly 1: both
    // 0 and 2 are refused, although they decode without trouble.
    expectVerdicts(goodReceipt(),
        {
            {"the good receipt", [](json&) {}, accepted},
            {"extra keys", [](json& j) { j["rawUnits"] = 1; }, accepted},
            {"chargedUnits missing", [](json& j) { j.erase("chargedUnits"); }, undecodable},
            {"chargedUnits as text", [](json& j) { j["chargedUnits"] = "1"; }, undecodable},
            {"outcome null", [](json& j) { j["outcome"] = nullptr; }, undecodable},
            {"another task", [](json& j) { j["taskId"] = "T-other-task"; }, invalidResponse},
            {"another outcome", [](json& j) { j["outcome"] = "pending"; }, invalidResponse},
            {"two units", [](json& j) { j["chargedUnits"] = 2; }, invalidResponse},
            {"no unit", [](json& j) { j["chargedUnits"] = 0; }, invalidResponse},
        },
        [](const json& reply) { return decodeLookupConfirmation(reply, kRequest.id); });
}

TEST(LookupRequestTest, ReceiptReplyGivesNothingWhenItDisagreesAndFailsOnlyWhenUndecodable)
{
    const json good{{"state", "delivered"}, {"receipt", goodReceipt()}};
    // Decoding gives the receipt itself, without the state that surrounded it.
    EXPECT_EQ(decodeLookupReceiptReply(good, kRequest.id), (LookupReceipt{kRequest.id, "delivered", 1}));

    // Each of these can be decoded but does not prove that this task was delivered and charged one
    // unit. The same wrong task, outcome or charge is an invalidResponse in
    // decodeLookupConfirmation; here the answer is nullopt.
    const struct {
        const char* why;
        std::function<void(json&)> change;
    } disagreeing[] = {
        {"the task not delivered yet", [](json& j) { j["state"] = "processing"; }},
        {"delivered without receipt", [](json& j) { j.erase("receipt"); }},
        {"receipt null", [](json& j) { j["receipt"] = nullptr; }},
        {"a receipt of another task", [](json& j) { j["receipt"]["taskId"] = "T-other-task"; }},
        {"a receipt not delivered", [](json& j) { j["receipt"]["outcome"] = "refunded"; }},
        {"a receipt of two units", [](json& j) { j["receipt"]["chargedUnits"] = 2; }},
    };
    for (const auto& c : disagreeing) {
        SCOPED_TRACE(c.why);
        // A new copy for each case, so that changes do not add up.
        auto reply = good;
        c.change(reply);
        EXPECT_EQ(decodeLookupReceiptReply(reply, kRequest.id), std::nullopt);
    }

    // Here the shape is wrong, so decoding fails instead of giving nothing. A null receipt counts
    // as none, as the cases above show, but a list in its place, or a receipt lacking a field, is
    // an error.
    expectVerdicts(good,
        {
            {"state missing", [](json& j) { j.erase("state"); }, undecodable},
            {"state a number", [](json& j) { j["state"] = 3; }, undecodable},
            {"a receipt without chargedUnits", [](json& j) { j["receipt"].erase("chargedUnits"); }, undecodable},
            {"a receipt that is a list", [](json& j) { j["receipt"] = json::array(); }, undecodable},
        },
        [](const json& reply) { return decodeLookupReceiptReply(reply, kRequest.id); });
}

} // namespace
} // namespace velmora

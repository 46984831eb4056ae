/*
 * Checks the exact JSON sent to delete an account, and that a reply passes only when its deleted
 * field is the boolean true.
 */
#include "service/AccountDeletion.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

TEST(AccountDeletionTest, AlwaysCarriesTheConfirmationWord)
{
    EXPECT_EQ(encodeJson(encodeAccountDeletion()), R"({"confirm":"DELETE_ACCOUNT"})");
}

TEST(AccountDeletionTest, SucceedsOnlyWhenTheServiceSaysDeleted)
{
    // A well-formed false is an invalidResponse, while a missing field or one of another type,
    // even 1 or "true", is undecodable.
    expectVerdicts(json{{"deleted", true}},
        {
            {"deleted", [](json&) {}, accepted},
            {"not deleted", [](json& j) { j["deleted"] = false; }, invalidResponse},
            {"deleted missing", [](json& j) { j.erase("deleted"); }, undecodable},
            {"deleted null", [](json& j) { j["deleted"] = nullptr; }, undecodable},
            {"deleted as 1", [](json& j) { j["deleted"] = 1; }, undecodable},
            {"deleted as text", [](json& j) { j["deleted"] = "true"; }, undecodable},
            {"an empty list", [](json& j) { j = json::array(); }, undecodable},
        },
        [](const json& reply) {
            // The check gives back no value, so a plain return counts as acceptance.
            checkAccountDeletionReply(reply);
            return true;
        });
}

} // namespace
} // namespace velmora

// A desktop without a secret store (no Secret Service, or one without a default
// collection): nothing is saved, sign-in works, and the user is told once, in plain words,
// instead of meeting a failed restore at every start and a failed clean-up at every
// sign-out.
#include <gtest/gtest.h>

#include "app/model/AppModel.h"
#include "support/LoginTesting.h"
#include "unit/model/AccountTesting.h"

namespace velmora {
namespace {

using testing::begin;
using testing::ModelHarness;
using testing::sent;
using Operation = FakeConsumerKeychain::Operation;

const std::string kServiceInfo = nlohmann::json{{"capabilities", {{"smsLogin", true}, {"registration", true}}}}.dump();
const std::string kNoStore = "这台电脑没有系统钥匙环（Secret Service），登录信息保存不了，每次打开墨川都要重新登录。";

class NoSecretStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        for (const auto operation : {Operation::read, Operation::write, Operation::deleteItem})
            h.keychain->fail(operation, SessionVaultError::Kind::noStore);
        model = h.make();
    }

    void start()
    {
        (void)begin(h, [&] { return model->account().loadSession(); });
        h.answerPath("/v1/service-info", 200, kServiceInfo);
        h.answerPath("/v1/service-info", 200, kServiceInfo);
    }

    void signIn()
    {
        model->login().setPhone("13800138000");
        LoginTesting{model->login()}.challenge()
            = ConsumerSMSChallenge{.challengeId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
                .expiresAt = h.clock.nowMilliseconds() + 300'000,
                .retryAfterSeconds = 60};
        LoginTesting{model->login()}.code() = std::string{"123456"};
        (void)begin(h, [&] { return model->login().verifySMS(); });
        h.runUntilIdle();
        h.transport->answer(200,
            nlohmann::json{{"token", "new-token_1"}, {"expiresAt", h.clock.nowMilliseconds() + 86'400'000}}.dump());
        h.answerPath("/v1/me", 200, ModelHarness::snapshotJson("acct-9").dump());
        h.answerRefresh({.account = "acct-9"});
    }

    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

TEST_F(NoSecretStore, TheStartSaysSoOnceThenSignInAndOutWorkWithoutFailures)
{
    start();
    EXPECT_EQ(accountNoticeText(model->account().notice()), kNoStore);
    EXPECT_EQ(sent(h, "GET", "/v1/me"), 0u);
    EXPECT_FALSE(model->account().restoreRetrying());

    signIn();
    ASSERT_TRUE(model->client());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "已登录。");

    (void)begin(h, [&] { return model->account().signOut(); });
    h.runUntilIdle();
    EXPECT_FALSE(model->client());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "");
    EXPECT_FALSE(h.reopenedPreferences().boolean("saved-session-revoked").value_or(false));
}

TEST_F(NoSecretStore, ASignInNotToldBeforeSaysItIsNotKept)
{
    signIn();
    ASSERT_TRUE(model->client());
    EXPECT_EQ(accountNoticeText(model->account().notice()), "已登录。" + kNoStore);
    // Told once: nothing was saved, so there is nothing to clear either.
    EXPECT_EQ(h.keychain->calls().back().operation, Operation::write);
}

} // namespace
} // namespace velmora

// Whole lookups through the lookup coordinator, the real service client and transport, the
// stand-in service on loopback and the dictionary database the build made.
#include "lookup/LookupCoordinator.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ConsumerServiceClient.h"
#include "lookup/LocalDictionary.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/BlockingExecutor.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

constexpr auto kDatabase = VELMORA_DICTIONARY_DATABASE;
constexpr auto kSentence = "The ship sailed at dawn.";

const std::string kCharged = "查好了，本次用了 1 次。";
const std::string kCached = "刚刚查过这个词，直接用上次的结果，不占用次数。";
const std::string kKept = "结果已保留。次数没记录成功，可在\u201c我的账号\u201d刷新查看。";
const std::string kQuota = "查词次数用完了，刷新后可以继续。已经查到的结果还能看。";
const std::string kCancelled = "已取消。";

// The signed-in client, with a look at each task identifier before its creation is sent:
// a fault on one of the task's own paths can only be scripted then.
class WatchedService final : public LookupService {
public:
    explicit WatchedService(std::shared_ptr<ConsumerServiceClient> client) : m_client(std::move(client)) { }

    std::function<void(const std::string& id)> beforeCreation;

    Awaitable<LookupDelivery> createLookup(std::string word, std::string context, std::string id) override
    {
        if (beforeCreation)
            beforeCreation(id);
        co_return co_await m_client->createLookup(std::move(word), std::move(context), std::move(id));
    }
    Awaitable<LookupReceipt> confirmLookup(std::string id, std::string delivery) override
    {
        co_return co_await m_client->confirmLookup(std::move(id), std::move(delivery));
    }
    Awaitable<std::optional<LookupReceipt>> lookupReceipt(std::string id) override
    {
        co_return co_await m_client->lookupReceipt(std::move(id));
    }
    Awaitable<void> cancelTask(std::string id) override { co_await m_client->cancelTask(std::move(id)); }

private:
    std::shared_ptr<ConsumerServiceClient> m_client;
};

class LookupIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto endpoint = ConsumerServiceClient::parseEndpoint(standin.endpoint());
        const auto client = std::make_shared<ConsumerServiceClient>(endpoint, standin.signIn(), background.executor());
        service = std::make_shared<WatchedService>(client);
        auto opened = LocalDictionary::open(kDatabase);
        ASSERT_TRUE(opened) << kDatabase;
        lookup.dictionary = std::make_shared<LocalDictionary>(std::move(*opened));
        lookup.onCompletion = [this] { ++completions; };
        lookup.attach(service);
    }

    // Runs the UI executor until the lookup has ended; false when it did not.
    [[nodiscard]] bool ended()
    {
        return ui.runUntil([this] { return !lookup.busy(); });
    }

    // The service requests the stand-in received, each as "METHOD path".
    [[nodiscard]] std::vector<std::string> received()
    {
        std::vector<std::string> lines;
        for (const auto& entry : standin.requests())
            lines.push_back(entry.at("method").get<std::string>() + " " + entry.at("path").get<std::string>());
        return lines;
    }

    void setLookupQuota(int lookups) const
    {
        const auto reply = standin.send(
            "POST", "/_standin/quota", {"Content-Type: application/json"}, nlohmann::json{{"lookup", lookups}}.dump());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    StandinProcess standin;
    ManualExecutor ui;
    BackgroundExecutor background{2};
    BlockingExecutor blocking{1};
    std::shared_ptr<WatchedService> service;
    LookupCoordinator lookup{ui, blocking.makeStrand(), NetworkReachability::make()};
    std::string task; // the identifier of the latest lookup sent
    int completions = 0;

    void watchTasks()
    {
        service->beforeCreation = [this](const std::string& id) { task = id; };
    }
};

TEST_F(LookupIntegrationTest, ExplainsEnrichesChargesAndThenAnswersFromTheCache)
{
    watchTasks();
    lookup.query("  ship\n", kSentence);
    ASSERT_TRUE(ended());
    EXPECT_EQ(lookup.notice(), kCharged);
    ASSERT_TRUE(lookup.result());
    const auto result = *lookup.result();
    EXPECT_EQ(result.word, "ship");
    EXPECT_NE(result.meaning.find("船"), std::string::npos) << result.meaning;
    EXPECT_FALSE(result.translation.empty());
    // The dictionary's phonetic wins; the service's basic meaning, not blank, stays.
    EXPECT_EQ(result.phonetic, "ʃip");
    EXPECT_EQ(result.basicMeaning, "n. 船；v. 运送，发布");
    EXPECT_EQ(lookup.resultID(), task);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(received(), (std::vector<std::string>{"POST /v1/lookups", "POST /v1/lookups/" + task + "/ack"}));

    // The same word in the same sentence again: from the cache, nothing sent.
    lookup.query("ship", kSentence);
    EXPECT_EQ(lookup.notice(), kCached);
    EXPECT_EQ(lookup.result(), result);
    EXPECT_EQ(received().size(), 2U);
}

TEST_F(LookupIntegrationTest, TheDictionaryFillsWhatTheServiceDoesNotKnow)
{
    lookup.query("quay", "The boat left the quay.");
    ASSERT_TRUE(ended());
    EXPECT_EQ(lookup.notice(), kCharged);
    ASSERT_TRUE(lookup.result());
    EXPECT_EQ(lookup.result()->phonetic, "kiː");
    EXPECT_EQ(lookup.result()->basicMeaning, "n. 码头, 驳岸");
}

TEST_F(LookupIntegrationTest, AChargeWhoseReplyWasLostIsReadBackFromTheTask)
{
    // The service records the charge each time, but the reply never arrives whole.
    service->beforeCreation = [this](const std::string& id) {
        task = id;
        standin.scriptFault({{"path", "/v1/lookups/" + id + "/ack"}, {"drop", "midReply"}, {"always", true}});
    };
    lookup.query("ship", kSentence);
    ASSERT_TRUE(ended());
    EXPECT_EQ(lookup.notice(), kCharged);
    EXPECT_EQ(lookup.cacheSizeForTesting(), 1U);
    const auto ack = "POST /v1/lookups/" + task + "/ack";
    EXPECT_EQ(received(), (std::vector<std::string>{"POST /v1/lookups", ack, ack, "GET /v1/tasks/" + task}));
}

TEST_F(LookupIntegrationTest, AnUnrecordedChargeKeepsTheResultAndCancelsTheTask)
{
    // The confirmation never reaches the service, so no receipt exists either.
    service->beforeCreation = [this](const std::string& id) {
        task = id;
        standin.scriptFault({{"path", "/v1/lookups/" + id + "/ack"}, {"drop", "beforeReply"}, {"always", true}});
    };
    lookup.query("ship", kSentence);
    ASSERT_TRUE(ended());
    EXPECT_EQ(lookup.notice(), kKept);
    ASSERT_TRUE(lookup.result());
    EXPECT_EQ(lookup.result()->word, "ship");
    EXPECT_EQ(lookup.cacheSizeForTesting(), 0U);
    EXPECT_EQ(received().back(), "POST /v1/tasks/" + task + "/cancel");
    EXPECT_EQ(completions, 1);
}

TEST_F(LookupIntegrationTest, UsedUpQuotaIsToldAndTheTaskCancelled)
{
    watchTasks();
    setLookupQuota(0);
    lookup.query("ship", kSentence);
    ASSERT_TRUE(ended());
    EXPECT_EQ(lookup.notice(), kQuota);
    EXPECT_EQ(lookup.result(), std::nullopt);
    EXPECT_EQ(received(), (std::vector<std::string>{"POST /v1/lookups", "POST /v1/tasks/" + task + "/cancel"}));
}

TEST_F(LookupIntegrationTest, CancellingDuringTheRequestStopsItAndCancelsTheTask)
{
    service->beforeCreation = [this](const std::string& id) {
        task = id;
        standin.scriptFault({{"path", "/v1/lookups"}, {"delayMs", 20'000}});
    };
    lookup.query("ship", kSentence);
    ASSERT_TRUE(ui.runUntil([this] { return !received().empty(); }));
    lookup.cancel(LookupCoordinator::Force::yes);
    EXPECT_EQ(lookup.notice(), kCancelled);
    EXPECT_FALSE(lookup.busy());
    ASSERT_TRUE(ui.runUntil([this] { return received().size() == 2U; }));
    EXPECT_EQ(received().back(), "POST /v1/tasks/" + task + "/cancel");
    // The creation was given up: the stand-in saw its client leave.
    ASSERT_TRUE(ui.runUntil([this] { return standin.requests().at(0).at("abandoned").get<bool>(); }));
    EXPECT_EQ(lookup.notice(), kCancelled);
    EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace velmora

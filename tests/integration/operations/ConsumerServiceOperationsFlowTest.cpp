// Whole flows through the service client's operations, over its own default session,
// against the stand-in service on loopback: what a signed-in user does, step by step, and
// what the service's world shows afterwards.
#include "client/ConsumerServiceClient.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/BackgroundExecutor.h"
#include "runtime/Task.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

using Kind = ConsumerServiceError::Kind;
using nlohmann::json;

constexpr std::string_view kDevice = "operations-test-device";
constexpr std::string_view kSeededAccount = "standin-account-1";
constexpr std::string_view kDemoCode = "580917"; // the code the demo notices quote

// Returns the first header whose name matches exactly, letter case included. A missing header
// gives nullopt, so a request without a token differs from one with an empty value.
std::optional<std::string> headerOf(const json& entry, std::string_view name)
{
    for (const auto& header : entry.at("headers")) {
        if (header.at("name") == name)
            return header.at("value").get<std::string>();
    }
    return std::nullopt;
}

class OperationsFlowTest : public ::testing::Test {
protected:
    void startStandin(StandinProcess::Options options = {}) { standin = std::make_unique<StandinProcess>(options); }

    // A client as the application makes one: the endpoint, a token or none, and the
    // client's own default session.
    [[nodiscard]] std::shared_ptr<const ConsumerServiceClient> client(std::optional<std::string> bearer) const
    {
        return std::make_shared<const ConsumerServiceClient>(
            ConsumerServiceClient::parseEndpoint(standin->endpoint()), std::move(bearer), background.executor());
    }

    [[nodiscard]] std::shared_ptr<const ConsumerServiceClient> signedIn() const
    {
        return client(standin->signIn(kDevice));
    }

    // Runs `call` (a coroutine lambda returning an Awaitable) on the UI executor until it
    // ends; returns its value or rethrows its error.
    template <typename Call> auto perform(Call call)
    {
        using Value = typename std::invoke_result_t<Call&>::value_type;
        // The callable itself is handed to the task, because a coroutine lambda's captures live in
        // the closure object and not in the coroutine's frame. Tests likewise capture by value, so
        // that nothing refers to a local that has gone.
        auto task = Task<Value>::spawnCallable(ui, std::move(call));
        // A call that does not end becomes an exception, so the result of an unfinished task is
        // not read.
        if (!ui.runUntil([&] { return task.isDone(); }))
            throw std::runtime_error{"the call did not end"};
        // The result is asked for even when there is no value, since this is where a failed call
        // rethrows its error.
        if constexpr (std::is_void_v<Value>)
            (void)task.resultForTesting();
        else
            return task.resultForTesting();
    }

    // Success gives nullopt, which compares unequal to an expected error, so a call that wrongly
    // succeeds fails the test. Other exceptions, such as the one for a call that did not end, pass
    // through.
    template <typename Call> std::optional<ConsumerServiceError> failureOf(Call call)
    {
        try {
            perform(std::move(call));
            return std::nullopt;
        } catch (const ConsumerServiceError& error) {
            return error;
        }
    }

    json controlGet(std::string_view target) const
    {
        const auto reply = standin->send("GET", target, {"Content-Type: application/json"});
        if (reply.status != 200)
            throw std::runtime_error{"control route refused: " + std::string{target}};
        return parseJson(reply.body);
    }

    std::unique_ptr<StandinProcess> standin;
    // Mutable so that the const client() can take its executor.
    mutable BackgroundExecutor background{2};
    ManualExecutor ui;
};

TEST_F(OperationsFlowTest, TheDemoLoginSignsInWithTheQuotedCodeWithoutAnSMS)
{
    startStandin({.demo = true});
    const auto signedOut = client(std::nullopt);

    const auto info
        = perform([signedOut]() -> Awaitable<ConsumerServiceInfo> { co_return co_await signedOut->serviceInfo(); });
    EXPECT_EQ(info.capabilities.demoLogin, true);

    // Any valid phone: the demo sends nothing and signs in to the seeded account.
    const auto challenge = perform([signedOut]() -> Awaitable<ConsumerSMSChallenge> {
        const auto sms = SMSRequest{
            .phone = "13912345678", .deviceId = std::string{kDevice}, .deviceName = "测试电脑", .intent = "login"};
        co_return co_await signedOut->requestSMS(sms);
    });
    EXPECT_TRUE(isUuid(challenge.challengeId));
    EXPECT_EQ(controlGet("/_standin/sms").at("messages"), json::array());

    // Builds a separate call for each code against the same challenge. The client, identifier and
    // code are copied into the returned lambda, which outlives this one's invocation.
    const auto verify = [signedOut, id = challenge.challengeId](std::string code) {
        return [signedOut, id, code]() -> Awaitable<ConsumerLoginSession> {
            const auto verification
                = SMSVerification{.challengeId = id, .code = code, .deviceId = std::string{kDevice}};
            co_return co_await signedOut->verifySMS(verification);
        };
    };
    // A wrong code is refused without using up the challenge: the next line signs in with the same
    // identifier.
    EXPECT_EQ(failureOf(verify("000000")), ConsumerServiceError::server("OTP_INVALID"));
    const auto session = perform(verify(std::string{kDemoCode}));
    EXPECT_TRUE(isBearerToken(session.token));

    const auto account = client(session.token);
    const auto snapshot
        = perform([account]() -> Awaitable<ConsumerAccountSnapshot> { co_return co_await account->snapshot(); });
    EXPECT_EQ(snapshot.account.id, kSeededAccount);
    EXPECT_EQ(snapshot.account.phoneMask, "138****8000");

    // The login went out without a token, the account's requests with it.
    for (const auto& entry : standin->requests()) {
        SCOPED_TRACE(entry.at("path").get<std::string>());
        // Of the requests made so far, just /v1/me may carry the token. The loop has to run before
        // signOut, which adds a request that this rule does not describe.
        const bool signedInRoute = entry.at("path") == "/v1/me";
        EXPECT_EQ(
            headerOf(entry, "Authorization"), signedInRoute ? std::optional{"Bearer " + session.token} : std::nullopt);
    }

    // The client still holds its token after signing out; the service is what refuses it, as the
    // UNAUTHORIZED answer below shows.
    perform([account]() -> Awaitable<void> { co_await account->signOut(); });
    EXPECT_EQ(failureOf([account]() -> Awaitable<ConsumerAccountSnapshot> { co_return co_await account->snapshot(); }),
        ConsumerServiceError::server("UNAUTHORIZED"));
}

TEST_F(OperationsFlowTest, TheAccountWithItsCardsAndComputersUntilItIsDeleted)
{
    startStandin();
    const auto account = signedIn();

    const auto before
        = perform([account]() -> Awaitable<ConsumerAccountSnapshot> { co_return co_await account->snapshot(); });
    EXPECT_EQ(before.account.id, kSeededAccount);
    EXPECT_EQ(before.quota.voice.availableUnits, 18'766);
    ASSERT_TRUE(before.cards);
    EXPECT_EQ(before.cards->unused, 2);
    // The account fetched alone must equal the one inside the snapshot.
    EXPECT_EQ(
        perform([account]() -> Awaitable<ConsumerAccount> { co_return co_await account->account(); }), before.account);

    const auto cards
        = perform([account]() -> Awaitable<std::vector<ConsumerCard>> { co_return co_await account->resetCards(); });
    const auto used = std::find_if(cards.begin(), cards.end(), [](const auto& card) { return card.state == "used"; });
    ASSERT_NE(used, cards.end());
    ASSERT_FALSE(used->history.empty());
    EXPECT_EQ(used->history.back().kind, "used");
    // A used card's last history entry carries the state on both sides of the use, so neither may
    // be missing.
    EXPECT_TRUE(used->history.back().before && used->history.back().after);

    // Spending a card refills the allowance; the same request sent again spends no second one.
    const auto requestId = randomUuid();
    // Both attempts carry one request identifier, so of the 2 unused cards 1 must remain below,
    // not 0.
    for (int attempt = 0; attempt < 2; ++attempt)
        perform([account, requestId]() -> Awaitable<void> { co_await account->useResetCard(requestId); });
    const auto after
        = perform([account]() -> Awaitable<ConsumerAccountSnapshot> { co_return co_await account->snapshot(); });
    // A refilled allowance is one where the available units equal the free units again.
    EXPECT_EQ(after.quota.voice.availableUnits, after.quota.voice.freeUnits);
    ASSERT_TRUE(after.cards);
    EXPECT_EQ(after.cards->unused, 1);

    // Kept as a named callable because the list is fetched twice; perform takes a copy each time.
    const auto listDevices
        = [account]() -> Awaitable<std::vector<ConsumerDevice>> { co_return co_await account->devices(); };
    auto devices = perform(listDevices);
    ASSERT_EQ(devices.size(), 2U);
    const auto other
        = std::find_if(devices.begin(), devices.end(), [](const auto& device) { return device.current != true; });
    ASSERT_NE(other, devices.end());
    // Copied out of the list, because assigning to devices below invalidates the iterator.
    const auto otherId = other->id;
    perform([account, otherId]() -> Awaitable<void> { co_await account->revokeDevice(otherId); });
    devices = perform(listDevices);
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices.front().id, kDevice);
    EXPECT_EQ(devices.front().current, true);
    // Revoking the same computer again is an error, unlike repeating a card request with the same
    // identifier.
    EXPECT_EQ(failureOf([account, otherId]() -> Awaitable<void> { co_await account->revokeDevice(otherId); }),
        ConsumerServiceError::server("DEVICE_NOT_FOUND"));

    // Deleting the account ends its sessions.
    perform([account]() -> Awaitable<void> { co_await account->deleteAccount(); });
    EXPECT_EQ(failureOf([account]() -> Awaitable<ConsumerAccountSnapshot> { co_return co_await account->snapshot(); }),
        ConsumerServiceError::server("UNAUTHORIZED"));
}

TEST_F(OperationsFlowTest, ALookupIsDeliveredConfirmedAndChargedOnce)
{
    startStandin();
    const auto account = signedIn();
    // Asks the service for a new snapshot on each call, so the difference between two calls is
    // what was really charged.
    const auto lookupsLeft = [this, account] {
        return perform([account]() -> Awaitable<ConsumerAccountSnapshot> {
            co_return co_await account->snapshot();
        }).quota.lookup.availableUnits;
    };
    const auto left = lookupsLeft();
    const auto taskId = randomUuid();

    // The first reply is cut off on its way: the creation is sent again and its answer used.
    standin->scriptFault({{"path", "/v1/lookups"}, {"drop", "midReply"}});
    // The caller chooses the task identifier, so the repeated creation names the same task as the
    // one whose reply was cut off.
    const auto delivery = perform([account, taskId]() -> Awaitable<LookupDelivery> {
        co_return co_await account->createLookup("bank", "We sat on the bank of the river.", taskId);
    });
    EXPECT_EQ(delivery.taskId, taskId);
    EXPECT_EQ(delivery.result.word, "bank");
    EXPECT_NE(delivery.result.meaning.find("河岸"), std::string::npos) << delivery.result.meaning;
    EXPECT_EQ(delivery.result.phonetic, "/bæŋk/");

    const auto receiptOf = [account, taskId]() -> Awaitable<std::optional<LookupReceipt>> {
        co_return co_await account->lookupReceipt(taskId);
    };
    EXPECT_EQ(perform(receiptOf), std::nullopt); // delivered, not yet confirmed

    // Confirming takes both the task and the delivery identifier, and the latter is known only
    // from the delivery.
    const auto confirmed = perform([account, taskId, deliveryId = delivery.deliveryId]() -> Awaitable<LookupReceipt> {
        co_return co_await account->confirmLookup(taskId, deliveryId);
    });
    EXPECT_EQ(confirmed, (LookupReceipt{.taskId = taskId, .outcome = "delivered", .chargedUnits = 1}));
    // After the confirmation the receipt can be read back and matches the one returned. Before it,
    // the same call gave nullopt.
    EXPECT_EQ(perform(receiptOf), confirmed);
    EXPECT_EQ(lookupsLeft(), left - 1);

    std::size_t creations = 0;
    for (const auto& entry : standin->requests())
        creations += entry.at("path") == "/v1/lookups" ? 1 : 0;
    // One creation had its reply cut off and one was the repeat. Two requests for one task still
    // cost a single lookup, as the check of left - 1 shows.
    EXPECT_EQ(creations, 2U);

    // A lookup given up is cancelled; its confirmation then charges nothing.
    const auto staleId = randomUuid();
    const auto stale = perform([account, staleId]() -> Awaitable<LookupDelivery> {
        co_return co_await account->createLookup("ship", "The ship sailed at dawn.", staleId);
    });
    // Cancelled after delivery but before confirmation, the state in which nothing has been
    // charged yet.
    perform([account, staleId]() -> Awaitable<void> { co_await account->cancelTask(staleId); });
    EXPECT_EQ(failureOf([account, staleId, deliveryId = stale.deliveryId]() -> Awaitable<LookupReceipt> {
        co_return co_await account->confirmLookup(staleId, deliveryId);
    }),
        ConsumerServiceError::server("TASK_CANCELLED"));
    // The figure is the same as after the first lookup, so the cancelled one cost nothing although
    // its result had been delivered.
    EXPECT_EQ(lookupsLeft(), left - 1);
}

TEST_F(OperationsFlowTest, TranslationAndDictionary)
{
    startStandin();
    const auto account = signedIn();

    const auto translated = perform([account]() -> Awaitable<std::string> {
        co_return co_await account->translate("The ship sailed at dawn.", "en", "zh");
    });
    EXPECT_NE(translated.find("船"), std::string::npos) << translated;
    // Translating into the same language is refused by the service, not by the client, hence a
    // server error with its code.
    EXPECT_EQ(failureOf([account]() -> Awaitable<std::string> {
        co_return co_await account->translate("hello", "en", "en");
    }),
        ConsumerServiceError::server("UNSUPPORTED_LANGUAGE"));

    const auto items = perform(
        [account]() -> Awaitable<std::vector<DictionaryItem>> { co_return co_await account->dictionary("ship"); });
    ASSERT_FALSE(items.empty());
    EXPECT_LE(items.size(), kMaxDictionaryItems);
    EXPECT_EQ(items.front().word, "ship");
    // This is the phonetic as the service sends it; no local dictionary takes part in these calls.
    EXPECT_EQ(items.front().phonetic, "/ʃɪp/");
}

TEST_F(OperationsFlowTest, TheWordListMergesWithTheServicesAndFeedbackArrives)
{
    startStandin();
    const auto account = signedIn();

    // Returns a call for the given words, copied into it, so that the same helper can send one
    // word or none.
    const auto merge = [account](std::vector<WireWord> words) {
        return [account, words]() -> Awaitable<WireWordList> { co_return co_await account->mergeWords(words); };
    };
    const auto mine = WireWord{.id = randomUuid(), .text = "Velmora", .kind = "产品名", .updatedAt = 1'700'000'000'000};
    const auto merged = perform(merge({mine}));
    EXPECT_EQ(merged.revision, 2);
    std::vector<std::string> texts;
    for (const auto& word : merged.words) {
        // A merged list can also hold entries that are not live, and text is read just for those
        // that are.
        if (word.isLive())
            texts.push_back(*word.text);
    }
    // Sorting makes the comparison independent of the service's order. Strings compare by bytes,
    // so the two Latin words come before the Chinese one.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Kubernetes", "Velmora", "墨川"}));

    perform([account]() -> Awaitable<void> { co_await account->deleteSyncedWords(); });
    // Merging an empty list sends no words of its own and so reads back what the service holds.
    // Entries may remain after the deletion, as long as none of them is live.
    const auto emptied = perform(merge({}));
    EXPECT_TRUE(std::none_of(emptied.words.begin(), emptied.words.end(), [](const auto& w) { return w.isLive(); }));

    // This identifier goes with the onboarding step and is looked for in the diagnostics below;
    // the feedback report is sent without one.
    const auto reportId = randomUuid();
    perform([account, reportId]() -> Awaitable<void> {
        const auto report = FeedbackReport{.category = "lookup", .description = "释义很准确", .clientVersion = "1.0.0"};
        co_await account->sendFeedback(report);
        co_await account->reportOnboarding(ConsumerOnboardingStep::practiceStarted, reportId);
    });
    const auto reports = controlGet("/_standin/reports");
    ASSERT_EQ(reports.at("feedback").size(), 1U);
    EXPECT_EQ(reports.at("feedback").front().at("description"), "释义很准确");
    ASSERT_EQ(reports.at("diagnostics").size(), 1U);
    EXPECT_EQ(reports.at("diagnostics").front().at("id"), reportId);
    EXPECT_EQ(reports.at("diagnostics").front().at("value"), "practiceStarted");
}

TEST_F(OperationsFlowTest, LocalInputRefusedBeforeSendingReachesNoRequest)
{
    startStandin();
    const auto account = signedIn();
    const auto signedOut = client(std::nullopt);
    // Has to follow signedIn(), whose traffic would otherwise keep the log from being empty at the
    // end.
    standin->reset();

    // Each call carries one unacceptable value: a phone starting with 2, a too short device
    // identifier, a code of five digits, a path in place of a device identifier, a task identifier
    // with a blank, a card request named "card" and a report identifier of seven characters.
    const std::vector<std::function<Awaitable<void>()>> refused{
        [signedOut]() -> Awaitable<void> {
            const auto sms = SMSRequest{.phone = "23800138000", .deviceId = std::string{kDevice}, .deviceName = "PC"};
            (void)co_await signedOut->requestSMS(sms);
        },
        [signedOut]() -> Awaitable<void> {
            const auto sms = SMSRequest{.phone = "13800138000", .deviceId = "short", .deviceName = "PC"};
            (void)co_await signedOut->requestSMS(sms);
        },
        [signedOut]() -> Awaitable<void> {
            const auto verification
                = SMSVerification{.challengeId = randomUuid(), .code = "12345", .deviceId = std::string{kDevice}};
            (void)co_await signedOut->verifySMS(verification);
        },
        [account]() -> Awaitable<void> { co_await account->revokeDevice("../account"); },
        [account]() -> Awaitable<void> { (void)co_await account->lookupReceipt("task 0001"); },
        [account]() -> Awaitable<void> { co_await account->useResetCard("card"); },
        [account]() -> Awaitable<void> {
            co_await account->reportPermissionBlock(ConsumerPermissionBlock::microphone, "1234567");
        },
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        // A local refusal is reported as invalidResponse, with no server code, so it cannot be
        // mistaken for an answer from the service.
        EXPECT_EQ(failureOf(refused[i]), ConsumerServiceError{Kind::invalidResponse});
    }
    // The error alone would not show where the refusal happened; the empty log does.
    EXPECT_EQ(standin->requests(), json::array());
}

} // namespace
} // namespace velmora

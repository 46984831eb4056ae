#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "runtime/BackgroundExecutor.h"
#include "support/ModelHarness.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

using testing::ModelHarness;

// The model's reports and word merges, sent by the real client to the stand-in service.
class ModelAtStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        const auto token = standin.signIn("model-test-device");
        client = std::make_shared<ConsumerServiceClient>(
            boost::urls::url{standin.endpoint()}, token, background.executor());
        ModelHarness::signIn(*model, client, "acct-1");
        standin.clearRequests();
    }
    void TearDown() override
    {
        // Lets a merge in progress finish before the members are destroyed. A model without a word
        // syncer counts as finished.
        h.ui.runUntil([&] { return !model->wordSyncer() || !model->wordSyncer()->running(); });
    }

    std::vector<nlohmann::json> received(std::string_view method, std::string_view path)
    {
        std::vector<nlohmann::json> found;
        for (const auto& request : standin.requests()) {
            if (request.value("method", "") == method && request.value("path", "") == path)
                found.push_back(request);
        }
        return found;
    }

    StandinProcess standin;
    ModelHarness h; // outlives the background threads that post to it
    BackgroundExecutor background{2};
    std::shared_ptr<AppModel> model;
    std::shared_ptr<ConsumerServiceClient> client;
};

TEST_F(ModelAtStandin, ReportsReachTheService)
{
    model->acknowledgeOnboardingPrivacy();
    model->reportPermissionBlock(ConsumerPermissionBlock::screenCapture);
    model->reportLookupReadIssue(ConsumerLookupReadIssue::noTarget);
    ASSERT_TRUE(h.ui.runUntil([&] { return !model->onboarding->reportedSteps.empty(); }));
    ASSERT_TRUE(h.ui.runUntil([&] {
        return received("POST", "/v1/diagnostics/permission-blocks").size() == 1
            && received("POST", "/v1/diagnostics/lookup-read-issues").size() == 1;
    }));
    // The body is logged as text, so it is parsed a second time to reach its step.
    const auto onboarding = received("POST", "/v1/diagnostics/onboarding");
    ASSERT_EQ(onboarding.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(onboarding[0].at("body").get<std::string>()).at("step"), "privacyAcknowledged");
}

TEST_F(ModelAtStandin, TwoChangesASecondApartMergeOnce)
{
    model->addLearnedWord("Velmora", "acct-1");
    h.runUntilIdle();
    // On the harness clock the changes come at 0 s and 1 s, and the clock then moves to 3 s. Both
    // changes must go out in a single PUT.
    h.clock.advance(std::chrono::seconds{1});
    model->addLearnedWord("墨川", "acct-1");
    h.runUntilIdle();
    h.clock.advance(std::chrono::seconds{2});
    // The request is logged before the model has dealt with its reply, so the syncer must also
    // have stopped before the local words are read.
    ASSERT_TRUE(
        h.ui.runUntil([&] { return received("PUT", "/v1/words").size() == 1 && !model->wordSyncer()->running(); }));
    // Moving on to 8 s gives a second merge the chance to start; the count must stay at one.
    h.clock.advance(std::chrono::seconds{5});
    h.runUntilIdle();
    EXPECT_EQ(received("PUT", "/v1/words").size(), 1u);
    // The merged list is stored: both words, beside those the account had at the service.
    const auto words = model->localWords("acct-1");
    for (const auto* text : {"Velmora", "墨川"})
        EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const LocalWord& word) { return word.text == text; }))
            << text;
}

} // namespace
} // namespace velmora

/*
 * Checks how onboarding progress is read, written and reported to the service. The two plain tests
 * cover the JSON form. The fixture tests sign an account in on a harness, call AppModel, and
 * compare the progress in memory, the record in reopened preferences and the requests that went
 * out. Replies are queued before the call that needs them, or given by hand where a request has to
 * stay open, and runUntilIdle lets the reports finish before they are checked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "support/AccountTesting.h"
#include "support/JsonFields.h"
#include "support/LoginTesting.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::ModelHarness;

// Unknown keys are ignored and null counts as a missing key, but a known key of the wrong type
// fails the whole read, as does a top level that is not an object.
TEST(OnboardingProgressJson, Reads)
{
    struct Case {
        const char* json;
        std::optional<OnboardingProgress> expected; // none: the read fails
    };
    OnboardingProgress privacyAndPractice;
    privacyAndPractice.privacyAcknowledged = true;
    privacyAndPractice.practiceCompleted = true;
    privacyAndPractice.permissionsSettled = true; // implied by a finished dictation
    // permissionsSettled keeps its default here: an explicit false in the JSON has to survive the
    // read.
    OnboardingProgress explicitUnsettled;
    explicitUnsettled.crossAppConfirmed = true;
    OnboardingProgress withSteps;
    withSteps.reportedSteps = {"microphoneGranted", "screenGranted"};
    const Case cases[] = {
        {R"({"privacyAcknowledged":true,"practiceCompleted":true})", privacyAndPractice},
        {R"({"crossAppConfirmed":true,"permissionsSettled":false})", explicitUnsettled},
        {R"({"reportedSteps":["microphoneGranted","screenGranted"],"unknown":1})", withSteps},
        {R"({"screenSkipped":null,"reportedSteps":null})", OnboardingProgress{}},
        {R"({"screenSkipped":"yes"})", std::nullopt},
        {R"({"reportedSteps":"microphoneGranted"})", std::nullopt},
        {R"({"reportedSteps":[1]})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto json = nlohmann::json::parse(c.json);
        // The whole struct is compared, so fields the JSON does not name must come back with their
        // defaults.
        if (c.expected)
            EXPECT_EQ(decodeOnboardingProgress(json), *c.expected);
        else
            EXPECT_THROW((void)decodeOnboardingProgress(json), JsonDecodeError);
    }
    EXPECT_FALSE(privacyAndPractice.complete());
}

// Only one flag and one step are set, yet the JSON has seven keys: unset fields are written too.
// The second markReported returns false because the step is already listed.
TEST(OnboardingProgressJson, WritesAllSevenKeysAndReadsThemBack)
{
    OnboardingProgress progress;
    progress.screenSkipped = true;
    EXPECT_TRUE(progress.markReported("privacyAcknowledged"));
    EXPECT_FALSE(progress.markReported("privacyAcknowledged"));
    const auto json = onboardingProgressJson(progress);
    EXPECT_EQ(json.size(), 7u);
    EXPECT_EQ(decodeOnboardingProgress(json), progress);
}

// Signing in loads the stored progress and can send reports at once. It is therefore a call each
// test makes itself, after setting permissions, stored records and replies, and not part of a
// common SetUp.
class OnboardingModel : public ::testing::Test {
protected:
    std::shared_ptr<AppModel> signedIn()
    {
        auto model = h.make();
        h.signIn(*model);
        return model;
    }
    // Collects the reported steps in the order they were sent. Requests to other paths, such as
    // permission blocks, are left out, so a test that cares about those must look at the requests
    // directly.
    std::vector<std::string> steps() const
    {
        std::vector<std::string> sent;
        for (const auto& request : h.transport->requests()) {
            if (request.url.path() == "/v1/diagnostics/onboarding")
                sent.push_back(nlohmann::json::parse(*request.body).at("step"));
        }
        return sent;
    }
    ModelHarness h;
};

TEST_F(OnboardingModel, LoadReportsGrantedPermissionsInOrderOnce)
{
    // With accessibility off and screenGranted already in the record, microphoneGranted is the one
    // step left to send.
    h.permissions.accessibilityPermitted = [] { return false; };
    h.store->set("onboarding.acct-1", nlohmann::json{{"reportedSteps", {"screenGranted"}}});
    // More replies than the one report needs, so a surplus report would be answered and show up in
    // steps().
    for (int i = 0; i < 3; ++i)
        h.transport->queueReply(200, "{}");
    const auto model = signedIn();
    h.runUntilIdle();
    EXPECT_EQ(steps(), std::vector<std::string>{"microphoneGranted"});
    // The new step is appended behind the stored one.
    EXPECT_EQ(model->onboarding->reportedSteps, (std::vector<std::string>{"screenGranted", "microphoneGranted"}));
    // Saved after the service took it; the next load reports nothing again.
    model->loadOnboarding();
    h.runUntilIdle();
    EXPECT_EQ(steps().size(), 1u);
    const auto stored = h.reopenedPreferences().value("onboarding.acct-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeOnboardingProgress(*stored).reportedSteps.size(), 2u);
}

// One bad field discards the whole record: privacyAcknowledged is valid here, but it is lost
// together with the malformed screenSkipped.
TEST_F(OnboardingModel, UnreadableRecordStartsAfresh)
{
    h.store->set("onboarding.acct-1", nlohmann::json{{"screenSkipped", "yes"}, {"privacyAcknowledged", true}});
    h.permissions.microphone = [] { return MicrophoneAccess::denied; };
    h.permissions.accessibilityPermitted = [] { return false; };
    h.permissions.screenPermitted = [] { return false; };
    const auto model = signedIn();
    EXPECT_EQ(model->onboarding.get(), OnboardingProgress{});
}

TEST_F(OnboardingModel, PrivacyIsStoredAndReportedOnceAfterSuccess)
{
    h.permissions = testing::noPermissions();
    const auto model = signedIn();
    h.transport->queueReply(200, "{}");
    model->acknowledgeOnboardingPrivacy();
    h.runUntilIdle();
    // The step is in reportedSteps by now, so the second call sends nothing; no reply is queued
    // for it.
    model->acknowledgeOnboardingPrivacy();
    h.runUntilIdle();
    EXPECT_EQ(steps(), std::vector<std::string>{"privacyAcknowledged"});
    const auto stored = decodeOnboardingProgress(*h.reopenedPreferences().value("onboarding.acct-1"));
    EXPECT_TRUE(stored.privacyAcknowledged);
    EXPECT_EQ(stored.reportedSteps, std::vector<std::string>{"privacyAcknowledged"});
}

TEST_F(OnboardingModel, FailedOrStaleReportMarksNothing)
{
    h.permissions = testing::noPermissions();
    const auto model = signedIn();

    // The flag and its report are separate: the refused report leaves permissionsSettled true but
    // the step unmarked, so the next call sends it again.
    h.transport->queueReply(503, R"({"error":{"code":"SERVICE_UNAVAILABLE"}})");
    model->settleOnboardingPermissions();
    h.runUntilIdle();
    EXPECT_TRUE(model->onboarding->permissionsSettled);
    EXPECT_TRUE(model->onboarding->reportedSteps.empty());

    // The service answers after the account went away and another came.
    model->settleOnboardingPermissions();
    h.runUntilIdle();
    // No reply was queued, so the request is still open when the account changes below. Without
    // this check the late answer would test nothing.
    ASSERT_EQ(h.transport->waiting(), 1u);
    model->account().clear();
    h.signIn(*model, "acct-2");
    h.transport->answer(200, "{}");
    h.runUntilIdle();
    EXPECT_TRUE(model->onboarding->reportedSteps.empty());
    // The late success belongs to acct-1. Marking it now would create a record under acct-2 for a
    // step that account never reported.
    EXPECT_FALSE(h.reopenedPreferences().value("onboarding.acct-2").has_value());
}

TEST_F(OnboardingModel, NoReportsInDemoOrFixtureOrSignedOut)
{
    h.permissions = testing::noPermissions();
    for (const auto which : {"demo", "fixture", "signed out"}) {
        SCOPED_TRACE(which);
        // Each case gets its own harness, so neither the demo or fixture switch nor a stored flag
        // carries over into the next one.
        ModelHarness local;
        local.permissions = h.permissions;
        auto model = local.make();
        if (std::string{which} != "signed out")
            local.signIn(*model);
        if (std::string{which} == "demo")
            LoginTesting{model->login()}.demoMode() = true;
        if (std::string{which} == "fixture")
            AccountTesting{model->account()}.fixtureSession() = true;
        model->acknowledgeOnboardingPrivacy();
        model->reportPermissionBlock(ConsumerPermissionBlock::accessibility);
        model->reportLookupReadIssue(ConsumerLookupReadIssue::noText);
        local.runUntilIdle();
        EXPECT_TRUE(local.transport->requests().empty());
        // The flags still change and are stored when signed in.
        EXPECT_EQ(model->onboarding->privacyAcknowledged, std::string{which} != "signed out");
    }
}

// Only some keys can be skipped: micPermission writes no record at all, while the other two set
// their own flag. The skip is in storage as soon as the call returns, without runUntilIdle.
TEST_F(OnboardingModel, SkipKeys)
{
    h.permissions = testing::noPermissions();
    const auto model = signedIn();
    h.runUntilIdle();
    model->skipOnboardingPermission("micPermission");
    EXPECT_FALSE(h.reopenedPreferences().value("onboarding.acct-1").has_value());
    model->skipOnboardingPermission("axPermission");
    EXPECT_TRUE(model->onboarding->accessibilitySkipped);
    EXPECT_FALSE(model->onboarding->screenSkipped);
    EXPECT_TRUE(decodeOnboardingProgress(*h.reopenedPreferences().value("onboarding.acct-1")).accessibilitySkipped);
    model->skipOnboardingPermission("screenPermission");
    EXPECT_TRUE(model->onboarding->screenSkipped);
}

// Unlike onboarding steps, these reports are not limited to one per account: two equal microphone
// blocks make two requests, told apart by their id.
TEST_F(OnboardingModel, DiagnosticReportsEveryCallWithFreshIdentifiers)
{
    h.permissions = testing::noPermissions();
    const auto model = signedIn();
    for (int i = 0; i < 3; ++i)
        h.transport->queueReply(200, "{}");
    model->reportPermissionBlock(ConsumerPermissionBlock::microphone);
    model->reportPermissionBlock(ConsumerPermissionBlock::microphone);
    model->reportLookupReadIssue(ConsumerLookupReadIssue::choiceShown);
    h.runUntilIdle();
    const auto& requests = h.transport->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].url.path(), "/v1/diagnostics/permission-blocks");
    EXPECT_EQ(nlohmann::json::parse(*requests[1].body).at("permission"), "microphone");
    EXPECT_EQ(requests[2].url.path(), "/v1/diagnostics/lookup-read-issues");
    EXPECT_EQ(nlohmann::json::parse(*requests[2].body).at("reason"), "choiceShown");
    EXPECT_NE(nlohmann::json::parse(*requests[0].body).at("id"), nlohmann::json::parse(*requests[1].body).at("id"));
}

TEST_F(OnboardingModel, MicrophonePermissionCallbacksReport)
{
    // With nothing granted, loading has no step to report, so microphoneGranted below can only
    // come from the callback.
    h.permissions = testing::noPermissions();
    const auto model = signedIn();
    h.transport->queueReply(200, "{}");
    h.transport->queueReply(200, "{}");
    model->voice()->onPermissionGranted();
    model->voice()->onPermissionBlocked();
    h.runUntilIdle();
    EXPECT_EQ(steps(), std::vector<std::string>{"microphoneGranted"});
    ASSERT_EQ(h.transport->requests().size(), 2u);
    EXPECT_EQ(h.transport->requests()[1].url.path(), "/v1/diagnostics/permission-blocks");
}

} // namespace
} // namespace velmora

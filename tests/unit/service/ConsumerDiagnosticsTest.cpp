/*
 * Pins the raw names of three enums and the JSON bodies of the reports built from them. A shared
 * template walks a list of values beside a list of expected names and checks both directions, so a
 * renamed or reordered value shows up here. The report tests then check that the same raw names
 * appear in the bodies, beside the identifier.
 */
#include "service/ConsumerDiagnostics.h"

#include <gtest/gtest.h>

#include "support/JsonFields.h"

namespace velmora {
namespace {

using json = nlohmann::json;

// Every value goes out as exactly its name, and only exactly its name comes back.
template <typename Enum, std::size_t Count, typename FromRawValue>
void expectNamesRoundTrip(
    const std::array<Enum, Count>& all, const std::array<const char*, Count>& names, FromRawValue fromRawValue)
{
    for (std::size_t i = 0; i < Count; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(rawValue(all[i]), names[i]);
        EXPECT_EQ(fromRawValue(names[i]), all[i]);
        auto shouted = std::string{names[i]};
        // Shifts the first letter to upper case, so microphone becomes Microphone. The arithmetic
        // holds only for names that start with a lower-case ASCII letter.
        shouted[0] = static_cast<char>(shouted[0] - 'a' + 'A');
        EXPECT_EQ(fromRawValue(shouted), std::nullopt) << "another letter case";
        EXPECT_EQ(fromRawValue(std::string{names[i]} + " "), std::nullopt) << "a trailing blank";
    }
}

TEST(ConsumerDiagnosticsTest, ValuesAreTheirNames)
{
    // Names are matched to values by position, so they must follow the order of the kAll list.
    // Count is deduced from that list alone: a name too many does not compile, while one too few
    // leaves a null pointer at the end.
    expectNamesRoundTrip(kAllConsumerPermissionBlocks, {"microphone", "accessibility", "screenCapture"},
        consumerPermissionBlockFromRawValue);
    expectNamesRoundTrip(kAllConsumerLookupReadIssues, {"noTarget", "noText", "unsafeTarget", "choiceShown"},
        consumerLookupReadIssueFromRawValue);
    expectNamesRoundTrip(kAllConsumerOnboardingSteps,
        {"privacyAcknowledged", "microphoneGranted", "accessibilityGranted", "screenGranted", "permissionsSettled",
            "practiceStarted"},
        consumerOnboardingStepFromRawValue);
    EXPECT_EQ(consumerOnboardingStepFromRawValue("screencapture"), std::nullopt);
}

TEST(ConsumerDiagnosticsTest, ReportsCarryTheIdentifierAndOneValue)
{
    EXPECT_EQ(encodePermissionBlockReport(ConsumerPermissionBlock::screenCapture, "R-12345678"),
        (json{{"id", "R-12345678"}, {"permission", "screenCapture"}}));
    EXPECT_EQ(encodeLookupReadIssueReport(ConsumerLookupReadIssue::choiceShown, "R-12345678"),
        (json{{"id", "R-12345678"}, {"reason", "choiceShown"}}));
    EXPECT_EQ(encodeOnboardingReport(ConsumerOnboardingStep::permissionsSettled, "R-12345678"),
        (json{{"id", "R-12345678"}, {"step", "permissionsSettled"}}));
    // An empty description is still sent as an empty string, not left out.
    EXPECT_EQ(encodeFeedbackReport({"bug", "", "1.4.0"}),
        (json{{"category", "bug"}, {"description", ""}, {"clientVersion", "1.4.0"}}));
}

} // namespace
} // namespace velmora

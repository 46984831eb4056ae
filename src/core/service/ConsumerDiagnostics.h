#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The values of the three diagnostics reports. Each value's raw value is its name exactly,
// which is what is sent; making one from a string accepts exactly a name.

// A permission the user refused (POST "v1/diagnostics/permission-blocks", field "permission").
enum class ConsumerPermissionBlock { microphone, accessibility, screenCapture };
// Why reading the word under the pointer failed (POST "v1/diagnostics/lookup-read-issues",
// field "reason").
enum class ConsumerLookupReadIssue { noTarget, noText, unsafeTarget, choiceShown };
// An onboarding step reached (POST "v1/diagnostics/onboarding", field "step").
enum class ConsumerOnboardingStep {
    privacyAcknowledged,
    microphoneGranted,
    accessibilityGranted,
    screenGranted,
    permissionsSettled,
    practiceStarted,
};

inline constexpr std::array kAllConsumerPermissionBlocks{ConsumerPermissionBlock::microphone,
    ConsumerPermissionBlock::accessibility, ConsumerPermissionBlock::screenCapture};
inline constexpr std::array kAllConsumerLookupReadIssues{ConsumerLookupReadIssue::noTarget,
    ConsumerLookupReadIssue::noText, ConsumerLookupReadIssue::unsafeTarget, ConsumerLookupReadIssue::choiceShown};
inline constexpr std::array kAllConsumerOnboardingSteps{ConsumerOnboardingStep::privacyAcknowledged,
    ConsumerOnboardingStep::microphoneGranted, ConsumerOnboardingStep::accessibilityGranted,
    ConsumerOnboardingStep::screenGranted, ConsumerOnboardingStep::permissionsSettled,
    ConsumerOnboardingStep::practiceStarted};

[[nodiscard]] std::string_view rawValue(ConsumerPermissionBlock value) noexcept;
[[nodiscard]] std::string_view rawValue(ConsumerLookupReadIssue value) noexcept;
[[nodiscard]] std::string_view rawValue(ConsumerOnboardingStep value) noexcept;

[[nodiscard]] std::optional<ConsumerPermissionBlock> consumerPermissionBlockFromRawValue(
    std::string_view text) noexcept;
[[nodiscard]] std::optional<ConsumerLookupReadIssue> consumerLookupReadIssueFromRawValue(
    std::string_view text) noexcept;
[[nodiscard]] std::optional<ConsumerOnboardingStep> consumerOnboardingStepFromRawValue(std::string_view text) noexcept;

// The report bodies, {"id", <field>}; the report identifier (a new UUID per report) goes
// through the identifier rule first.
[[nodiscard]] nlohmann::json encodePermissionBlockReport(ConsumerPermissionBlock value, std::string_view id);
[[nodiscard]] nlohmann::json encodeLookupReadIssueReport(ConsumerLookupReadIssue value, std::string_view id);
[[nodiscard]] nlohmann::json encodeOnboardingReport(ConsumerOnboardingStep value, std::string_view id);

// The body of a feedback message (POST "v1/feedback"); the strings go out as given.
struct FeedbackReport {
    std::string category = {};
    std::string description = {};
    std::string clientVersion = {}; // the application's short version

    bool operator==(const FeedbackReport&) const = default;
};

// {"category","description","clientVersion"}.
[[nodiscard]] nlohmann::json encodeFeedbackReport(const FeedbackReport& report);

} // namespace velmora

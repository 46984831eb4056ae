/*
 * Maps the three diagnostics enums to the strings that are sent and back again, and builds the
 * report bodies. The switches are the one place that holds the spelling: encoding calls rawValue
 * directly, and parsing compares the text with rawValue of the listed values, so the two
 * directions agree. The enum reports share one builder and differ in the name of their second
 * field. Feedback is built separately and carries no id.
 */
#include "service/ConsumerDiagnostics.h"

#include "support/JsonFields.h"

namespace velmora {

namespace {

// The array's element type picks the rawValue overload. A value added to an enum must also join
// its kAll array, or its text gives nullopt here even though rawValue can spell it. For example,
// "noText" matches the second entry of kAllConsumerLookupReadIssues, while "notext" matches none
// because the comparison is case-sensitive.
template <typename Enum, std::size_t Count>
std::optional<Enum> fromRawValue(const std::array<Enum, Count>& all, std::string_view text) noexcept
{
    for (const auto value : all) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

nlohmann::json encodeReport(std::string_view id, std::string_view field, std::string_view value)
{
    return JsonObject{}.set("id", std::string{id}).set(field, std::string{value}).json();
}

} // namespace

std::string_view rawValue(ConsumerPermissionBlock value) noexcept
{
    switch (value) {
    case ConsumerPermissionBlock::microphone:
        return "microphone";
    case ConsumerPermissionBlock::accessibility:
        return "accessibility";
    case ConsumerPermissionBlock::screenCapture:
        return "screenCapture";
    }
    // Only a value outside the named enumerators gets here, since each case returns. Leaving out a
    // default label lets a compiler that warns about unhandled enumerators point to a new one
    // missing from the switch.
    return {};
}

std::string_view rawValue(ConsumerLookupReadIssue value) noexcept
{
    switch (value) {
    case ConsumerLookupReadIssue::noTarget:
        return "noTarget";
    case ConsumerLookupReadIssue::noText:
        return "noText";
    case ConsumerLookupReadIssue::unsafeTarget:
        return "unsafeTarget";
    case ConsumerLookupReadIssue::choiceShown:
        return "choiceShown";
    }
    return {};
}

std::string_view rawValue(ConsumerOnboardingStep value) noexcept
{
    switch (value) {
    case ConsumerOnboardingStep::privacyAcknowledged:
        return "privacyAcknowledged";
    case ConsumerOnboardingStep::microphoneGranted:
        return "microphoneGranted";
    case ConsumerOnboardingStep::accessibilityGranted:
        return "accessibilityGranted";
    case ConsumerOnboardingStep::screenGranted:
        return "screenGranted";
    case ConsumerOnboardingStep::permissionsSettled:
        return "permissionsSettled";
    case ConsumerOnboardingStep::practiceStarted:
        return "practiceStarted";
    }
    return {};
}

std::optional<ConsumerPermissionBlock> consumerPermissionBlockFromRawValue(std::string_view text) noexcept
{
    return fromRawValue(kAllConsumerPermissionBlocks, text);
}

std::optional<ConsumerLookupReadIssue> consumerLookupReadIssueFromRawValue(std::string_view text) noexcept
{
    return fromRawValue(kAllConsumerLookupReadIssues, text);
}

std::optional<ConsumerOnboardingStep> consumerOnboardingStepFromRawValue(std::string_view text) noexcept
{
    return fromRawValue(kAllConsumerOnboardingSteps, text);
}

nlohmann::json encodePermissionBlockReport(ConsumerPermissionBlock value, std::string_view id)
{
    return encodeReport(id, "permission", rawValue(value));
}

nlohmann::json encodeLookupReadIssueReport(ConsumerLookupReadIssue value, std::string_view id)
{
    return encodeReport(id, "reason", rawValue(value));
}

nlohmann::json encodeOnboardingReport(ConsumerOnboardingStep value, std::string_view id)
{
    return encodeReport(id, "step", rawValue(value));
}

nlohmann::json encodeFeedbackReport(const FeedbackReport& report)
{
    return JsonObject{}
        .set("category", report.category)
        .set("description", report.description)
        .set("clientVersion", report.clientVersion)
        .json();
}

} // namespace velmora

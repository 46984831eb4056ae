/*
 * Records an account's first steps and converts that record to and from JSON. The two updates here
 * only move it forward: a flag goes to true and a step name is appended, and neither is taken
 * back. The writer and the reader must use the same key names, because a key the reader does not
 * find counts as a default instead of an error.
 */
#include "app/model/OnboardingProgress.h"

#include <algorithm>

#include "support/JsonFields.h"

namespace velmora {

// Practice wins over the other argument: with both true only practiceCompleted is set. A delivery
// outside practice whose insertion was not confirmed changes nothing.
void OnboardingProgress::delivered(bool practice, bool confirmedInsertion) noexcept
{
    if (practice)
        practiceCompleted = true;
    else if (confirmedInsertion)
        crossAppConfirmed = true;
}

bool OnboardingProgress::markReported(std::string_view step)
{
    // Steps are compared as exact text, and this check keeps the list free of repeats: a second
    // call with the same step returns false and adds nothing.
    if (std::find(reportedSteps.begin(), reportedSteps.end(), step) != reportedSteps.end())
        return false;
    reportedSteps.emplace_back(step);
    return true;
}

nlohmann::json onboardingProgressJson(const OnboardingProgress& progress)
{
    // permissionsSettled is written even when false. Left out, a record with practiceCompleted
    // true would read back as settled.
    return nlohmann::json{
        {"privacyAcknowledged", progress.privacyAcknowledged},
        {"practiceCompleted", progress.practiceCompleted},
        {"crossAppConfirmed", progress.crossAppConfirmed},
        {"accessibilitySkipped", progress.accessibilitySkipped},
        {"screenSkipped", progress.screenSkipped},
        {"permissionsSettled", progress.permissionsSettled},
        {"reportedSteps", progress.reportedSteps},
    };
}

OnboardingProgress decodeOnboardingProgress(const nlohmann::json& json)
{
    const JsonFields fields{json, "OnboardingProgress"};
    OnboardingProgress progress;
    progress.privacyAcknowledged = fields.optionalBoolean("privacyAcknowledged").value_or(false);
    progress.practiceCompleted = fields.optionalBoolean("practiceCompleted").value_or(false);
    progress.crossAppConfirmed = fields.optionalBoolean("crossAppConfirmed").value_or(false);
    progress.accessibilitySkipped = fields.optionalBoolean("accessibilitySkipped").value_or(false);
    progress.screenSkipped = fields.optionalBoolean("screenSkipped").value_or(false);
    // Records from before the permission step existed: a finished dictation means the
    // permissions were dealt with.
    progress.permissionsSettled = fields.optionalBoolean("permissionsSettled")
                                      .value_or(progress.practiceCompleted || progress.crossAppConfirmed);
    // Without the key the list stays empty, so every step counts as not yet reported.
    if (fields.has("reportedSteps"))
        progress.reportedSteps = fields.stringArray("reportedSteps");
    return progress;
}

} // namespace velmora

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// How far an account has come through the first steps: the privacy note, the
// permissions, a dictation into the practice box and one into another application, and
// which steps were already reported to the service.
struct OnboardingProgress {
    bool privacyAcknowledged = false;
    bool practiceCompleted = false;
    bool crossAppConfirmed = false;
    bool accessibilitySkipped = false;
    bool screenSkipped = false;
    bool permissionsSettled = false;
    std::vector<std::string> reportedSteps = {}; // in reporting order, each once

    [[nodiscard]] bool complete() const noexcept
    {
        return privacyAcknowledged && practiceCompleted && crossAppConfirmed;
    }

    void acknowledgePrivacy() noexcept { privacyAcknowledged = true; }
    void delivered(bool practice, bool confirmedInsertion) noexcept;
    void skipAccessibility() noexcept { accessibilitySkipped = true; }
    void skipScreen() noexcept { screenSkipped = true; }
    void settlePermissions() noexcept { permissionsSettled = true; }
    // false when the step was already recorded.
    bool markReported(std::string_view step);

    bool operator==(const OnboardingProgress&) const = default;
};

// All seven keys, always.
[[nodiscard]] nlohmann::json onboardingProgressJson(const OnboardingProgress& progress);
// A missing or null key reads as its default ("permissionsSettled" as either dictation
// flag); a key of another type fails the whole read with JsonDecodeError; other keys are
// ignored.
[[nodiscard]] OnboardingProgress decodeOnboardingProgress(const nlohmann::json& json);

} // namespace velmora

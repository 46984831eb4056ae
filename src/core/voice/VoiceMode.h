#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// How the service treats a dictation: `smart` tidies the recognised text, `original`
// keeps the words as spoken. The raw value is the form in every stored or sent place
// (the voice task's "mode", the preference "voice-mode").
enum class VoiceMode { smart, original };

inline constexpr std::array kAllVoiceModes{VoiceMode::smart, VoiceMode::original};

// Exactly "smart" or "original": case-sensitive and untrimmed, anything else is nothing.
[[nodiscard]] std::optional<VoiceMode> voiceModeFromRawValue(std::string_view raw) noexcept;
[[nodiscard]] std::string_view rawValue(VoiceMode mode) noexcept;
// The Chinese title the user sees.
[[nodiscard]] std::string_view title(VoiceMode mode) noexcept;

// In JSON a mode is its raw value. Throws JsonDecodeError, naming `what`, for any other value.
[[nodiscard]] VoiceMode decodeVoiceMode(const nlohmann::json& json, std::string_view what);

} // namespace velmora

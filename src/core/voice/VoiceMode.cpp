/*
 * Maps a voice mode to its raw string and its Chinese title, and reads it back. Parsing compares
 * the input with what rawValue gives for each listed mode, so the strings are spelled in one
 * switch. JSON decoding takes a string field and runs it through that same parsing.
 */
#include "voice/VoiceMode.h"

#include <string>

#include <nlohmann/json.hpp>

#include "support/JsonFields.h"

namespace velmora {

std::optional<VoiceMode> voiceModeFromRawValue(std::string_view raw) noexcept
{
    for (const auto mode : kAllVoiceModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

std::string_view rawValue(VoiceMode mode) noexcept
{
    switch (mode) {
    case VoiceMode::smart:
        return "smart";
    case VoiceMode::original:
        return "original";
    }
    // Only a value cast from outside the enumerators gets here; it is treated as smart.
    return "smart";
}

std::string_view title(VoiceMode mode) noexcept
{
    switch (mode) {
    case VoiceMode::smart:
        return "智能整理";
    case VoiceMode::original:
        return "保留原话";
    }
    return "智能整理";
}

VoiceMode decodeVoiceMode(const nlohmann::json& json, std::string_view what)
{
    const auto raw = jsonString(json, what);
    const auto mode = voiceModeFromRawValue(raw);
    if (!mode)
        throw JsonDecodeError{std::string{what} + ": unknown voice mode"};
    return *mode;
}

} // namespace velmora

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class Preferences;

// The recording-cue settings (cues on or off, their style, their volume) as stored in the
// preferences, each read with its own check and default. The application model reads
// them once at launch and writes them back under the same keys.
namespace RecordingCueDefaults {

inline constexpr std::string_view kSoundKey = "recording-sound";
inline constexpr std::string_view kStyleKey = "recording-cue";
inline constexpr std::string_view kVolumeKey = "recording-volume";

inline constexpr bool kSound = true;
inline constexpr std::string_view kStyle = "暖键";
inline constexpr int kVolume = 80; // percent

// Each reader takes the store or nullptr when the application keeps no preferences (the
// defaults then hold); none writes, caches or fails.

// The stored Boolean; true otherwise.
[[nodiscard]] bool sound(const Preferences* preferences);
// The stored string exactly as stored, even a style no cue set has; "暖键" otherwise.
[[nodiscard]] std::string style(const Preferences* preferences);
// The stored integer when it lies from 0 to 100; 80 otherwise (a fraction, a text or a
// value out of range included).
[[nodiscard]] int volume(const Preferences* preferences);

} // namespace RecordingCueDefaults

} // namespace velmora

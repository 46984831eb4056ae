/*
 * Reads each recording-cue setting independently, so a missing or unusable one falls back to its
 * own default without affecting the others.
 */
#include "voice/RecordingCueDefaults.h"

#include "support/Preferences.h"

namespace velmora {

bool RecordingCueDefaults::sound(const Preferences* preferences)
{
    if (!preferences)
        return kSound;
    return preferences->boolean(kSoundKey).value_or(kSound);
}

std::string RecordingCueDefaults::style(const Preferences* preferences)
{
    if (!preferences)
        return std::string{kStyle};
    return preferences->string(kStyleKey).value_or(std::string{kStyle});
}

int RecordingCueDefaults::volume(const Preferences* preferences)
{
    if (!preferences)
        return kVolume;
    const auto stored = preferences->integer(kVolumeKey);
    // The range is tested before the cast to `int`: 0 and 100 pass, 101 gives 80.
    return stored && *stored >= 0 && *stored <= 100 ? static_cast<int>(*stored) : kVolume;
}

} // namespace velmora

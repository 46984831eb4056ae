/*
 * Judges a silent input by its sample count first, then by its kind; an empty result lets the
 * recording continue.
 */
#include "audio/MicrophoneSilence.h"

namespace velmora::MicrophoneSilence {

std::optional<MicrophoneError> verdict(std::int64_t samples, Input input) noexcept
{
    if (samples <= 0)
        return MicrophoneError{MicrophoneError::Kind::unavailable};
    if (input == Input::builtIn)
        return MicrophoneError{MicrophoneError::Kind::silent};
    return std::nullopt;
}

} // namespace velmora::MicrophoneSilence

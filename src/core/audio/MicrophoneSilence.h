#pragma once

#include <cstdint>
#include <optional>

#include "voice/MicrophoneError.h"

namespace velmora {

// Whether an input that stayed silent through a restart fails the recording.
namespace MicrophoneSilence {

enum class Input { builtIn, external };

// `samples` is how many 16-bit samples the input delivered while nothing was heard.
// None at all: unavailable, whatever the input. Only zeros from the built-in input:
// silent. Only zeros from another input: nothing, since an external microphone behind a
// noise gate sends zeros until someone speaks, and the recording goes on. Pure.
[[nodiscard]] std::optional<MicrophoneError> verdict(std::int64_t samples, Input input) noexcept;

} // namespace MicrophoneSilence

} // namespace velmora

/*
 * Turns a microphone failure's case into its log text; `what()` and the stream operator both go
 * through `caseName`, so the spelling lives in one place.
 */
#include "voice/MicrophoneError.h"

#include <ostream>

namespace velmora {

std::string_view caseName(MicrophoneError::Kind kind) noexcept
{
    switch (kind) {
    case MicrophoneError::Kind::unavailable:
        return "unavailable";
    case MicrophoneError::Kind::conversion:
        return "conversion";
    case MicrophoneError::Kind::backpressure:
        return "backpressure";
    case MicrophoneError::Kind::deviceChanged:
        return "deviceChanged";
    case MicrophoneError::Kind::silent:
        return "silent";
    }
    // Reached only by a value outside the enumerators; without a `default`, compilers can warn
    // about a case left unhandled.
    return "unavailable";
}

const char* MicrophoneError::what() const noexcept
{
    // Every case name is a literal, so the view is terminated.
    return caseName(m_kind).data();
}

std::ostream& operator<<(std::ostream& out, const MicrophoneError& error)
{
    return out << "MicrophoneError(" << caseName(error.kind()) << ")";
}

} // namespace velmora

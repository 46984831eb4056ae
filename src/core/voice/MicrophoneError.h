#pragma once

#include <exception>
#include <iosfwd>
#include <string_view>

namespace velmora {

// What ends a recording at the audio source. Carries its case only: the voice session
// chooses the sentence the user sees.
class MicrophoneError final : public std::exception {
public:
    enum class Kind {
        unavailable, // the input does not start recording, or delivers no samples at all
        conversion, // the captured audio cannot be converted to the stream format
        backpressure, // a chunk could not be buffered: the consumer fell behind
        deviceChanged, // the input device changed during the recording
        silent, // the built-in input delivers only silence
    };

    explicit MicrophoneError(Kind kind) noexcept : m_kind(kind) { }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const char* what() const noexcept override; // the case name, for the log

    friend bool operator==(const MicrophoneError& a, const MicrophoneError& b) noexcept { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// The case name exactly as the log writes it: "deviceChanged".
[[nodiscard]] std::string_view caseName(MicrophoneError::Kind kind) noexcept;

std::ostream& operator<<(std::ostream& out, const MicrophoneError& error);

} // namespace velmora

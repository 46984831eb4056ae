#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/AudioCapture.h"

namespace velmora::testing {

// A sound server driven by the test, which plays the audio thread: `play` hands a buffer
// to the running capture, `breakCapture` breaks it. `open` gives a capture in `format`, or
// throws the scripted error. Used on the test's thread only.
class FakeAudioCapture final : public AudioCapture {
public:
    [[nodiscard]] std::unique_ptr<Run> open(const std::string& deviceUid, Callbacks callbacks) override;
    [[nodiscard]] MicrophoneSilence::Input defaultInput() override
    {
        ++m_defaultInputQueries;
        return defaultInputKind;
    }

    // Hands interleaved samples to the running capture in its format (or `as`). False
    // when no capture runs.
    bool play(std::span<const std::byte> samples);
    bool play(std::span<const std::byte> samples, const AudioFormat& as);
    // Interleaved float samples, for the common case.
    bool playFloats(const std::vector<float>& samples);
    bool breakCapture(MicrophoneError error);

    // The next `open` throws `error`.
    void failNextOpen(std::exception_ptr error) { m_openError = std::move(error); }

    [[nodiscard]] bool running() const { return m_running != nullptr; }
    // The uid of every open, in order (empty: the default input).
    [[nodiscard]] const std::vector<std::string>& opens() const { return m_opens; }
    [[nodiscard]] int defaultInputQueries() const { return m_defaultInputQueries; }

    AudioFormat format{48'000, 1, SampleFormat::float32};
    MicrophoneSilence::Input defaultInputKind = MicrophoneSilence::Input::builtIn;

private:
    class FakeRun;

    FakeRun* m_running = nullptr;
    std::vector<std::string> m_opens;
    std::exception_ptr m_openError;
    int m_defaultInputQueries = 0;
};

} // namespace velmora::testing

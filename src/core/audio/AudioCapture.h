#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/AudioFormat.h"
#include "audio/MicrophoneSilence.h"
#include "voice/MicrophoneError.h"

namespace velmora {

// The desktop's audio input as the microphone uses it: a running capture from the
// default input or from one named input. The sound server's backend implements it.
class AudioCapture {
public:
    struct Callbacks {
        // One buffer of interleaved samples in `format`, about 1,024 frames. Called on the
        // audio thread: it must not block or wait on the UI executor.
        std::function<void(const AudioFormat& format, std::span<const std::byte> samples)> onBuffer;
        // The capture broke: the input was unplugged or replaced, the stream failed, the
        // connection to the sound server was lost. Called on the audio thread, at most once.
        std::function<void(const MicrophoneError& error)> onBroken;
    };

    // A capture in progress. Destroying it stops the capture; no callback runs once the
    // destructor has returned.
    class Run {
    public:
        virtual ~Run() = default;
        // The format the buffers arrive in.
        [[nodiscard]] virtual AudioFormat format() const = 0;
    };

    virtual ~AudioCapture() = default;

    // Starts capturing: from the default input when `deviceUid` is empty, which follows the
    // desktop's default; otherwise from that input only. Waits for the sound server's
    // answer. Throws MicrophoneError unavailable when there is no sound server, no such
    // input, or the server refuses the capture.
    [[nodiscard]] virtual std::unique_ptr<Run> open(const std::string& deviceUid, Callbacks callbacks) = 0;

    // Whether the default input is the computer's own (built in), which decides whether an
    // input that sends only zeros is broken. Built in when it cannot be told. Blocks while
    // the sound server answers: call it off the UI executor.
    [[nodiscard]] virtual MicrophoneSilence::Input defaultInput() = 0;
};

} // namespace velmora

#pragma once

#include <memory>
#include <string>

#include "audio/AudioCapture.h"

namespace velmora {

class PulseConnection;

// Capture from the PulseAudio server (or PipeWire's PulseAudio service): one record stream
// a run, as float32 at the input's own rate and channels, asking for fragments of 1,024
// frames and handing on buffers of at least that many (what the server sends is gathered,
// and the rest handed on when the run ends). The default input follows the desktop's default, so a stream moved
// elsewhere, a failed stream or a lost server ends the run with deviceChanged; a chosen input is held to that input,
// and its removal ends the run the same way. A default input that is an output's monitor (what the server picks when
// there is no microphone) is no input.
class PulseAudioCapture final : public AudioCapture {
public:
    explicit PulseAudioCapture(std::shared_ptr<PulseConnection> connection);

    [[nodiscard]] std::unique_ptr<Run> open(const std::string& deviceUid, Callbacks callbacks) override;
    // The default input's "device.bus": "pci" (a card inside the computer) or an answer
    // that cannot be read is built in; USB, Bluetooth, FireWire and inputs with no bus (a
    // noise filter, a virtual input) are not.
    [[nodiscard]] MicrophoneSilence::Input defaultInput() override;

    static constexpr unsigned kFragmentFrames = 1'024;

private:
    std::shared_ptr<PulseConnection> m_connection;
};

} // namespace velmora

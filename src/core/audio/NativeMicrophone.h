#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "audio/AudioCapture.h"
#include "audio/MicrophonePermission.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "voice/VoiceAudioSource.h"

namespace velmora {

// The audio source of a dictation: captures the default input or the chosen one, encodes
// every buffer to the stream format, hands it on in chunks of at most 32,000 bytes,
// publishes the input level, and watches the default input for a microphone that gives
// only silence. Lives for the whole process; its operations run on the UI executor.
//
// Default input: the silence watchdog looks 0.8 s after `start`; with nothing heard it
// restarts the capture once, and 1.2 s later asks MicrophoneSilence whether the silence
// fails the recording (ending the stream and telling `onFailure`). A changed input ends
// the stream with deviceChanged. Chosen input: no audio within 2.0 s ends the stream with
// unavailable; a changed format or a broken input with deviceChanged. Ending the stream
// never stops the capture: the voice session stops the source when it ends.
class NativeMicrophone final : public VoiceAudioSource {
public:
    static constexpr auto kFirstCheck = std::chrono::milliseconds{800};
    static constexpr auto kSecondCheck = std::chrono::milliseconds{1'200};
    static constexpr auto kChosenInputNoAudio = std::chrono::milliseconds{2'000};
    static constexpr std::size_t kMaxChunkBytes = 32'000;

    // `blocking` runs the sound server queries that wait (whether the default input is
    // built in), never the UI executor's thread in the application.
    NativeMicrophone(asio::any_io_executor ui, asio::any_io_executor blocking, AudioCapture& capture,
        MicrophonePermission& permission, MonotonicClock& clock);
    ~NativeMicrophone() override;
    NativeMicrophone(const NativeMicrophone&) = delete;
    NativeMicrophone& operator=(const NativeMicrophone&) = delete;

    [[nodiscard]] Awaitable<bool> authorize() override;
    // Throws MicrophoneError unavailable when recording is not authorized, the input does
    // not start or its format cannot be encoded.
    [[nodiscard]] std::shared_ptr<ChunkStream> start() override;
    void stop() noexcept override;

    // The input level 0 … 1 of the latest audio; 0 after `stop`.
    [[nodiscard]] const Published<float>& level() const noexcept { return m_level; }
    [[nodiscard]] ChangeSignal& changed() noexcept { return m_changed; }

    // The chosen input's uid; empty records from the desktop's default input. Takes effect
    // at the next `start`.
    std::string selectedDeviceUID;
    // Told when the silence watchdog (or its restart) ends a recording, on the UI executor.
    std::function<void(std::exception_ptr)> onFailure;

    [[nodiscard]] bool permissionDenied() const;
    [[nodiscard]] bool permissionUndetermined() const;
    // "已允许", "未允许" or "尚未申请".
    [[nodiscard]] std::string permissionLabel() const;
    [[nodiscard]] Awaitable<bool> requestAccess();

    // Slices encoded bytes into the stream, at most 32,000 bytes a chunk; a slice the full
    // stream does not take ends it (with backpressure) and no further slice is handed over.
    // False when not everything was taken.
    // `quietly`: the consumer is not woken (ChunkStream::pushQuietly); the caller wakes it.
    static bool deliver(ChunkStream& stream, std::span<const std::uint8_t> bytes, bool quietly = false);

private:
    struct RunState;

    [[nodiscard]] std::unique_ptr<AudioCapture::Run> openCapture(const std::shared_ptr<RunState>& state);
    [[nodiscard]] Awaitable<void> watchdog(Generation::Id run, std::shared_ptr<RunState> state);
    [[nodiscard]] Awaitable<void> chosenInputCheck(Generation::Id run, std::shared_ptr<RunState> state);
    [[nodiscard]] std::unique_ptr<AudioCapture::Run> openDefaultInput(const std::shared_ptr<RunState>& state);
    [[nodiscard]] std::function<void(float)> handOverCallback(
        Generation::Id run, std::shared_ptr<ChunkStream> stream) const;
    static void installEncoder(RunState& state, const AudioFormat& format);

    asio::any_io_executor m_ui;
    asio::any_io_executor m_blocking;
    AudioCapture& m_capture;
    MicrophonePermission& m_permission;
    MonotonicClock& m_clock;
    ChangeSignal m_changed;
    Published<float> m_level{m_changed, 0.0F};
    Generation m_generation;
    std::shared_ptr<RunState> m_state;
    std::unique_ptr<AudioCapture::Run> m_run;
    Task<> m_check;
    // Whatever the audio thread posts holds this weakly: a level that arrives after the
    // microphone is gone changes nothing.
    std::shared_ptr<NativeMicrophone*> m_self = std::make_shared<NativeMicrophone*>(this);
};

} // namespace velmora

#include "audio/NativeMicrophone.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>

#include "audio/InputSignal.h"
#include "audio/MicrophoneSilence.h"
#include "audio/PCMEncoder.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Cancelled.h"
#include "support/Log.h"

namespace velmora {

namespace {

std::exception_ptr microphoneError(MicrophoneError::Kind kind)
{
    return std::make_exception_ptr(MicrophoneError{kind});
}

} // namespace

// What one run shares between the UI executor and the audio thread.
struct NativeMicrophone::RunState {
    enum class Path { defaultInput, chosenInput };

    RunState(Path path, Generation::Id run) : path(path), run(run) { }

    const Path path;
    const Generation::Id run;
    const std::shared_ptr<ChunkStream> stream = std::make_shared<ChunkStream>(
        ChunkStream::kDefaultCapacity, microphoneError(MicrophoneError::Kind::backpressure));
    InputSignal signal;
    std::atomic<bool> receivedAudio = false;
    // One hop to the UI executor per buffer: the level, and the wake of the stream's consumer
    // for the chunks the buffer added to it.
    std::function<void(float)> handOver;

    std::mutex encoderMutex;
    std::shared_ptr<PCMEncoder> encoder; // made from the first buffer's format, or at start
    std::optional<AudioFormat> inputFormat;

    // The audio thread's handling of one buffer.
    void take(const AudioFormat& format, std::span<const std::byte> samples)
    {
        std::shared_ptr<PCMEncoder> current; // a copy: a restart may replace the run's encoder
        {
            const std::lock_guard lock{encoderMutex};
            if (inputFormat && *inputFormat != format) {
                stream->finish(microphoneError(MicrophoneError::Kind::deviceChanged));
                return;
            }
            if (!encoder) {
                try {
                    encoder = std::make_shared<PCMEncoder>(format);
                } catch (const MicrophoneError& error) {
                    stream->finish(std::make_exception_ptr(error));
                    return;
                }
                inputFormat = format;
            }
            current = encoder;
        }
        if (samples.empty())
            return;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = current->encode(samples);
        } catch (...) {
            stream->finish(microphoneError(MicrophoneError::Kind::conversion));
            return;
        }
        if (path == Path::defaultInput) {
            signal.note(bytes);
        } else {
            if (bytes.empty())
                return;
            receivedAudio = true;
        }
        // The chunks first, quietly, then one hand-over that shows the level and wakes the
        // consumer: a level and a chunk sent apart woke the UI thread up to twice a buffer.
        NativeMicrophone::deliver(*stream, bytes, true);
        handOver(PCMEncoder::level(bytes));
    }

    // At the end of the recording, once the capture has stopped: the last samples the
    // resampler held back, so the final words are not cut.
    void flush() noexcept
    {
        std::shared_ptr<PCMEncoder> current;
        {
            const std::lock_guard lock{encoderMutex};
            current = encoder;
        }
        if (!current)
            return;
        try {
            const auto bytes = current->flush();
            NativeMicrophone::deliver(*stream, bytes);
        } catch (...) {
            stream->finish(microphoneError(MicrophoneError::Kind::conversion));
        }
    }
};

NativeMicrophone::NativeMicrophone(asio::any_io_executor ui, asio::any_io_executor blocking, AudioCapture& capture,
    MicrophonePermission& permission, MonotonicClock& clock)
    : m_ui(std::move(ui)), m_blocking(std::move(blocking)), m_capture(capture), m_permission(permission), m_clock(clock)
{
}

NativeMicrophone::~NativeMicrophone()
{
    stop();
}

bool NativeMicrophone::deliver(ChunkStream& stream, std::span<const std::uint8_t> bytes, bool quietly)
{
    for (std::size_t offset = 0; offset < bytes.size(); offset += kMaxChunkBytes) {
        const auto length = std::min(kMaxChunkBytes, bytes.size() - offset);
        AudioChunk chunk(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
        if (!(quietly ? stream.pushQuietly(std::move(chunk)) : stream.push(std::move(chunk))))
            return false;
    }
    return true;
}

Awaitable<bool> NativeMicrophone::authorize()
{
    switch (m_permission.state()) {
    case MicrophonePermission::State::authorized:
        co_return true;
    case MicrophonePermission::State::undetermined:
        co_return co_await m_permission.requestAccess();
    case MicrophonePermission::State::denied:
    case MicrophonePermission::State::restricted:
        co_return false;
    }
    co_return false;
}

Awaitable<bool> NativeMicrophone::requestAccess()
{
    co_return co_await m_permission.requestAccess();
}

bool NativeMicrophone::permissionDenied() const
{
    const auto state = m_permission.state();
    return state == MicrophonePermission::State::denied || state == MicrophonePermission::State::restricted;
}

bool NativeMicrophone::permissionUndetermined() const
{
    return m_permission.state() == MicrophonePermission::State::undetermined;
}

std::string NativeMicrophone::permissionLabel() const
{
    if (m_permission.state() == MicrophonePermission::State::authorized)
        return "已允许";
    if (permissionDenied())
        return "未允许";
    return "尚未申请";
}

std::function<void(float)> NativeMicrophone::handOverCallback(
    Generation::Id run, std::shared_ptr<ChunkStream> stream) const
{
    // Computed on the audio thread, assigned on the UI executor, and only while the run is
    // still the current one of a microphone that still exists. The consumer is woken in any
    // case: what the run delivered is the stream's, whatever became of the run.
    return [ui = m_ui, weak = std::weak_ptr<NativeMicrophone*>{m_self}, run, stream = std::move(stream)](float level) {
        asio::post(ui, [weak, run, level, stream] {
            stream->wakeConsumer();
            const auto self = weak.lock();
            if (!self || !(*self)->m_generation.isCurrent(run))
                return;
            (*self)->m_level = level;
        });
    };
}

void NativeMicrophone::installEncoder(RunState& state, const AudioFormat& format)
{
    const std::lock_guard lock{state.encoderMutex};
    state.encoder = std::make_shared<PCMEncoder>(format);
    state.inputFormat = format;
}

std::unique_ptr<AudioCapture::Run> NativeMicrophone::openCapture(const std::shared_ptr<RunState>& state)
{
    AudioCapture::Callbacks callbacks;
    // The callbacks hold the run's state, never the microphone: the audio thread may
    // still be inside one while the UI executor moves on.
    callbacks.onBuffer
        = [state](const AudioFormat& format, std::span<const std::byte> samples) { state->take(format, samples); };
    callbacks.onBroken
        = [state](const MicrophoneError& error) { state->stream->finish(std::make_exception_ptr(error)); };
    const auto uid = state->path == RunState::Path::chosenInput ? selectedDeviceUID : std::string{};
    return m_capture.open(uid, std::move(callbacks));
}

std::unique_ptr<AudioCapture::Run> NativeMicrophone::openDefaultInput(const std::shared_ptr<RunState>& state)
{
    auto capture = openCapture(state);
    // The encoder is made from the format the input reports, so a format it cannot take
    // refuses the start instead of ending the stream later.
    installEncoder(*state, capture->format());
    return capture;
}

std::shared_ptr<ChunkStream> NativeMicrophone::start()
{
    stop();
    const auto run = m_generation.current();
    if (m_permission.state() != MicrophonePermission::State::authorized)
        throw MicrophoneError{MicrophoneError::Kind::unavailable};

    const auto path = selectedDeviceUID.empty() ? RunState::Path::defaultInput : RunState::Path::chosenInput;
    auto state = std::make_shared<RunState>(path, run);
    state->handOver = handOverCallback(run, state->stream);
    if (path == RunState::Path::chosenInput) {
        m_run = openCapture(state);
        m_state = state;
        m_check = Task<>::spawn(m_ui, chosenInputCheck(run, state));
        return state->stream;
    }

    m_run = openDefaultInput(state);
    m_state = state;
    m_check = Task<>::spawn(m_ui, watchdog(run, state));
    return state->stream;
}

void NativeMicrophone::stop() noexcept
{
    m_generation.next();
    m_check.cancel();
    m_check = {};
    m_run.reset();
    if (m_state) {
        m_state->flush();
        m_state->stream->finish();
        m_state.reset();
    }
    if (m_level.get() != 0.0F)
        m_level = 0.0F;
}

Awaitable<void> NativeMicrophone::chosenInputCheck(Generation::Id run, std::shared_ptr<RunState> state)
{
    co_await m_clock.sleep(kChosenInputNoAudio);
    if (!m_generation.isCurrent(run))
        co_return;
    if (!state->receivedAudio)
        state->stream->finish(microphoneError(MicrophoneError::Kind::unavailable));
}

Awaitable<void> NativeMicrophone::watchdog(Generation::Id run, std::shared_ptr<RunState> state)
{
    // The task is cancelled by `stop` and the destructor, so `this` outlives every resume
    // that gets past a co_await.
    co_await m_clock.sleep(kFirstCheck);
    if (!m_generation.isCurrent(run))
        co_return;
    auto reading = state->signal.read();
    if (reading.heard)
        co_return;
    logDefault(LogCategory::voice,
        "Microphone gave no sound in 0.8 s (samples " + std::to_string(reading.samples)
            + "), restarting the input once");
    m_run.reset();
    std::exception_ptr failure;
    try {
        m_run = openDefaultInput(state);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        state->stream->finish(failure);
        if (onFailure)
            onFailure(failure);
        co_return;
    }

    co_await m_clock.sleep(kSecondCheck);
    if (!m_generation.isCurrent(run))
        co_return;
    reading = state->signal.read();
    if (reading.heard)
        co_return;
    auto* capture = &m_capture;
    const auto ask = [capture] { return capture->defaultInput(); }; // named: see HACKING on co_await temporaries
    const auto input = co_await runOn(m_blocking, ask);
    if (!m_generation.isCurrent(run))
        co_return;
    const auto verdict = MicrophoneSilence::verdict(reading.samples, input);
    const bool builtIn = input == MicrophoneSilence::Input::builtIn;
    if (!verdict) {
        logDefault(LogCategory::voice,
            "External microphone gives only zeros (samples " + std::to_string(reading.samples)
                + "), likely a noise gate; keep recording");
        co_return;
    }
    logError(LogCategory::voice,
        "Microphone still gave no sound after a restart (samples " + std::to_string(reading.samples) + ", built-in "
            + (builtIn ? "true" : "false") + ")");
    failure = std::make_exception_ptr(*verdict);
    state->stream->finish(failure);
    if (onFailure)
        onFailure(failure);
}

} // namespace velmora

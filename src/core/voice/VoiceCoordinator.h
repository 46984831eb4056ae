#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/ChunkStream.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/VoiceReceipt.h"
#include "voice/TextRecord.h"
#include "voice/VoiceAudioSource.h"
#include "voice/VoiceChannel.h"
#include "voice/VoiceMessages.h"
#include "voice/VoiceMode.h"
#include "voice/VoiceService.h"
#include "voice/VoiceUpdate.h"

namespace velmora {

class NetworkReachability;

// One dictation at a time: the microphone permission, the microphone, the voice task and
// its stream, the audio forwarded once the service is ready, the end of the recording on
// request or at the five-minute limit, the result, its confirmation and the usage receipt;
// or the failure or cancellation that ends the session instead. It publishes the phase, a
// one-line Chinese notice, the recognised text and the finished TextRecord.
//
// Lives on the UI executor: every operation is called there and every step of its own
// resumes there. Held by shared_ptr (made by `create`): the session task and the audio
// sender keep the coordinator alive until they end; the recording timer and the finishing
// send hold it weakly and end quietly once it is gone.
//
// Reading order of the .cpp: `start` makes a `Session` (everything one dictation owns) and
// spawns `session`, which walks from the permission to the open stream; `receiveUpdates`
// and `handle` take the stream's updates up to the receipt; `sendAudio` forwards the
// microphone once the service is ready; `finish`, `cancel` and `fail` end it. Every step
// holds its Session and ends without any change once that session is no longer current.
class VoiceCoordinator : public std::enable_shared_from_this<VoiceCoordinator> {
public:
    enum class Phase { idle, authorizing, connecting, recording, processing, confirming, completed, cancelled, failed };

    static constexpr std::int64_t kMaxRecordingSeconds = 300;
    static constexpr std::int64_t kLimitWarningSeconds = 270;

    // Texts of the session that callers compare against or show before any session.
    static constexpr std::string_view kIdleNotice = VoiceMessages::kIdle;
    static constexpr std::string_view kSignInNotice = VoiceMessages::kSignIn;
    static constexpr std::string_view kDefaultRecordingHint = VoiceMessages::kDefaultRecordingHint;

    // `monotonic` times the recording and its limit, `wall` stamps the finished text; both
    // must outlive the coordinator and every task it starts. `reachability` decides whether
    // a failure reads as being offline. Nothing runs at creation; the phase is idle, without
    // a service.
    [[nodiscard]] static std::shared_ptr<VoiceCoordinator> create(asio::any_io_executor ui,
        std::shared_ptr<VoiceAudioSource> microphone, MonotonicClock& monotonic, const WallClock& wall,
        std::shared_ptr<NetworkReachability> reachability);
    // The same over the process's reachability flag.
    [[nodiscard]] static std::shared_ptr<VoiceCoordinator> create(asio::any_io_executor ui,
        std::shared_ptr<VoiceAudioSource> microphone, MonotonicClock& monotonic, const WallClock& wall);

    VoiceCoordinator(const VoiceCoordinator&) = delete;
    VoiceCoordinator& operator=(const VoiceCoordinator&) = delete;

    // The account's voice service after sign-in, nothing at sign-out: cancels any session
    // with force (its clean-up at the service still goes to the previous service), clears
    // the published text, result, receipt and timings, and returns to idle.
    void attach(std::shared_ptr<VoiceService> service);

    // Begins a session and returns at once, in `authorizing`. Ignored while busy; without a
    // service only the notice changes ("请先登录。"). The vocabulary is cleaned again before
    // it is sent.
    void start(VoiceMode mode, std::vector<std::string> vocabulary, std::string language);

    // Ends the recording: in `recording` the microphone stops, the phase becomes
    // `processing`, and the stream is told to finish after the last buffered chunk; in
    // `authorizing` the session is cancelled; in any other phase nothing happens.
    void finish();

    // Ends a running session with `cancelled`: the microphone stops, the session's tasks
    // stop, and the stream and the task at the service are cancelled in the background.
    // Without force a session whose result is shown (`confirming`) is left alone. Never
    // reports a failure and never calls onCompletion.
    enum class Force { no, yes };
    void cancel(Force force);

    // The audio source's report that capture broke while its stream ran: fails a session
    // that is connecting or recording with the error; ignored in any other phase.
    void audioFailed(std::exception_ptr error);

    // The caller has shown the recording bar: logs the time since the shortcut press.
    void shownOverlay();

    // The sentence shown for an error that ended a session (MicrophoneError, the service
    // client's and the transport's errors; anything else gets the generic sentence).
    // `online` false gives the offline sentence for every error but the microphone's.
    [[nodiscard]] static std::string message(const std::exception_ptr& error, bool online);
    // The same, reading the process's reachability flag.
    [[nodiscard]] static std::string message(const std::exception_ptr& error);
    // The notice of a refused microphone permission, naming the application.
    [[nodiscard]] static const std::string& microphoneBlockedNotice();

    // The coordinator as a whole is about to change: announced before every assignment of
    // a published property.
    [[nodiscard]] ChangeSignal& changed() noexcept { return m_changed; }

    // Published values, written only by the coordinator: each assignment is announced on
    // `changed` before the value changes and told to the value's own subscribers after it.
    [[nodiscard]] const Published<Phase>& phase() const noexcept { return m_phase; }
    [[nodiscard]] const Published<std::string>& notice() const noexcept { return m_notice; }
    // The recognised text so far, then the result's recognised text.
    [[nodiscard]] const Published<std::string>& original() const noexcept { return m_original; }
    [[nodiscard]] const Published<std::optional<TextRecord>>& result() const noexcept { return m_result; }
    [[nodiscard]] const Published<std::optional<VoiceReceipt>>& receipt() const noexcept { return m_receipt; }
    // Whole seconds recorded so far; the final length once the recording stopped.
    [[nodiscard]] const Published<std::int64_t>& elapsedSeconds() const noexcept { return m_elapsedSeconds; }

    // authorizing through confirming.
    [[nodiscard]] bool busy() const noexcept;
    // Milliseconds from the end of the recording to the result's arrival, never below 0;
    // absent until a result came after a known end of the recording.
    [[nodiscard]] std::optional<std::int64_t> stopToResultMilliseconds() const noexcept
    {
        return m_stopToResultMilliseconds;
    }

    // Follows "正在录音，" in the notice once the service is ready; the recording bar shows it.
    std::string recordingHint{kDefaultRecordingHint};
    // When the voice shortcut was pressed, on the monotonic clock: set by the application
    // model; the coordinator logs the time since at its milestones and clears it once the
    // recording has begun or the permission was refused.
    std::optional<Duration> shortcutPressedAt;

    // Set once by the application model. All are called on the UI executor.
    std::function<void()> onRecordingBegan; // the microphone recording began
    std::function<void()> onRecordingEnded; // the recording time stopped, whatever stopped it
    std::function<void(const TextRecord&)> onResult; // once per session, before the delivery is confirmed
    std::function<void()> onCompletion; // a current session completed (receipt) or failed
    std::function<void()> onPermissionBlocked; // the microphone permission was refused
    std::function<void()> onPermissionGranted; // the permission was granted, at every start

private:
    // Everything one dictation owns: made by `start`, dropped when the dictation ends (its
    // receipt, its failure, a cancel) or, after a refused permission, by the next start.
    struct Session {
        Generation::Id run = {};
        std::shared_ptr<VoiceService> service; // the one it started with
        std::optional<std::string> taskID; // once the microphone runs
        std::optional<std::int64_t> attempt; // of the created task, for the receipt fallback
        std::shared_ptr<VoiceChannel> channel; // once created; taken by whoever closes it
        Task<void> receiver; // the session task: permission, task, stream, updates
        Task<void> sender; // the audio forwarder, from "ready" on
        Task<void> timer; // the recording's seconds and its limit
        std::optional<Duration> recordingBegan;
        std::optional<Duration> recordingEnded; // by the user or the service, whichever came first
        std::map<std::int64_t, std::string> sentences; // the transcript so far, by sentence
        bool serverStoppedRecording = false;
        bool finishRequested = false;
    };
    using SessionPtr = std::shared_ptr<Session>;

    // Who runs the failure path: the sender must not cancel itself in the middle of it.
    enum class FailureSource { session, sender, other };

    VoiceCoordinator(asio::any_io_executor ui, std::shared_ptr<VoiceAudioSource> microphone, MonotonicClock& monotonic,
        const WallClock& wall, std::shared_ptr<NetworkReachability> reachability);

    [[nodiscard]] bool isCurrent(const Session& session) const noexcept
    {
        return m_session && m_generation.isCurrent(session.run);
    }
    // Drops the current session, if any, and returns it for its clean-up.
    SessionPtr endSession() noexcept;

    // What awaiting an operation of a session gives: its value, or nothing once the
    // failure path has taken over.
    template <typename T> using Outcome = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;
    // Awaits `operation` for `session`: its value when it succeeds; when it throws, the
    // failure path for the error (unless it is a cancellation or the session is no longer
    // current, which end quietly) and nothing.
    template <typename T> Awaitable<Outcome<T>> valueOrFail(Awaitable<T> operation, SessionPtr session);

    static Awaitable<void> runSession(std::weak_ptr<VoiceCoordinator> weak, SessionPtr session, VoiceMode mode,
        std::vector<std::string> vocabulary, std::string language);
    Awaitable<void> session(
        SessionPtr session, VoiceMode mode, std::vector<std::string> vocabulary, std::string language);
    Awaitable<void> receiveUpdates(
        SessionPtr session, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel);
    enum class Next { receive, end };
    Awaitable<Next> handle(VoiceUpdate update, SessionPtr session, std::shared_ptr<ChunkStream> audio,
        std::shared_ptr<VoiceChannel> channel);
    Awaitable<Next> handleResult(VoiceUpdate::Result update, SessionPtr session, std::shared_ptr<VoiceChannel> channel);
    Awaitable<void> handleReceipt(VoiceReceipt receipt, std::shared_ptr<VoiceChannel> channel);
    void serviceStoppedRecording(Session& session);

    static Awaitable<void> runSender(std::weak_ptr<VoiceCoordinator> weak, SessionPtr session,
        std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel);
    Awaitable<void> sendAudio(
        SessionPtr session, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel);
    void startFinishingSend(const SessionPtr& session, std::shared_ptr<VoiceChannel> channel);
    static Awaitable<void> sendFinish(std::weak_ptr<VoiceCoordinator> weak, SessionPtr session, Task<void> sender,
        std::shared_ptr<VoiceChannel> channel);
    [[nodiscard]] bool recordingEndedByService(const Session& session) const noexcept;

    void startTimer(Session& session);
    void stopTimer(Session& session);
    static Awaitable<void> runTimer(
        std::weak_ptr<VoiceCoordinator> weak, Generation::Id run, Duration began, MonotonicClock& clock);

    Awaitable<void> fail(std::exception_ptr error, SessionPtr session, FailureSource source);
    static Awaitable<void> cleanUpFailed(std::weak_ptr<VoiceCoordinator> weak, std::shared_ptr<VoiceService> service,
        std::optional<std::string> taskId, std::shared_ptr<VoiceChannel> channel);
    static Awaitable<void> cleanUpCancelled(std::shared_ptr<VoiceChannel> channel, std::optional<std::string> taskId,
        std::shared_ptr<VoiceService> service);

    void logSincePress(std::string_view stage) const;

    asio::any_io_executor m_ui;
    std::shared_ptr<VoiceAudioSource> m_microphone;
    MonotonicClock& m_monotonic;
    const WallClock& m_wall;
    std::shared_ptr<NetworkReachability> m_reachability;

    ChangeSignal m_changed;
    Published<Phase> m_phase{m_changed, Phase::idle};
    Published<std::string> m_notice{m_changed, std::string{kIdleNotice}};
    Published<std::string> m_original{m_changed, {}};
    Published<std::optional<TextRecord>> m_result{m_changed, std::nullopt};
    Published<std::optional<VoiceReceipt>> m_receipt{m_changed, std::nullopt};
    Published<std::int64_t> m_elapsedSeconds{m_changed, 0};
    std::optional<std::int64_t> m_stopToResultMilliseconds;

    std::shared_ptr<VoiceService> m_service;
    Generation m_generation;
    SessionPtr m_session; // the current dictation; none between dictations
    // The last result came back untidied. Outside the session: a start refused while busy
    // still clears it (see `start`).
    bool m_polishFallback = false;
};

// authorizing through confirming.
[[nodiscard]] bool isBusy(VoiceCoordinator::Phase phase) noexcept;
// The case name, the phase's text form on the page: "recording".
[[nodiscard]] std::string_view caseName(VoiceCoordinator::Phase phase) noexcept;

} // namespace velmora

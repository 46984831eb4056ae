#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// send hold it weakly and end quietly once it is gone. Every step of a session carries the
// session's run identifier and ends without any change when it is no longer current.
class VoiceCoordinator : public std::enable_shared_from_this<VoiceCoordinator> {
public:
    enum class Phase { idle, authorizing, connecting, recording, processing, confirming, completed, cancelled, failed };

    // A published property. Every assignment, an equal value included, is announced on the
    // coordinator's `changed` signal before the value changes, and told to the property's
    // own subscribers after it has changed. Written only by the coordinator.
    template <typename T> class Property {
    public:
        using Subscription = ChangeSignal::Connection;

        Property(const Property&) = delete;
        Property& operator=(const Property&) = delete;

        [[nodiscard]] const T& get() const noexcept { return m_value.get(); }
        [[nodiscard]] const T& operator*() const noexcept { return m_value.get(); }
        [[nodiscard]] const T* operator->() const noexcept { return &m_value.get(); }
        operator const T&() const noexcept { return m_value.get(); } // NOLINT: reads like the value

        // Tells `observer` the current value at once, then every later assignment.
        Subscription subscribe(std::function<void(const T&)> observer)
        {
            observer(get());
            return m_assigned.connect([this, observer = std::move(observer)] { observer(get()); });
        }
        void unsubscribe(Subscription subscription) { m_assigned.disconnect(subscription); }

    private:
        friend class VoiceCoordinator;

        Property(const ChangeSignal& owner, T initial) : m_value(owner, std::move(initial)) { }

        void assign(T value)
        {
            m_value = std::move(value);
            m_assigned.announce();
        }

        Published<T> m_value;
        ChangeSignal m_assigned;
    };

    static constexpr std::int64_t kMaxRecordingSeconds = 300;
    static constexpr std::int64_t kLimitWarningSeconds = 270;

    // Texts of the session that callers compare against or show before any session.
    static constexpr std::string_view kIdleNotice = "准备好后，说一句自己的想法。";
    static constexpr std::string_view kSignInNotice = "请先登录。";
    static constexpr std::string_view kDefaultRecordingHint = "再按一次结束";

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

    [[nodiscard]] Property<Phase>& phase() noexcept { return m_phase; }
    [[nodiscard]] const Property<Phase>& phase() const noexcept { return m_phase; }
    [[nodiscard]] Property<std::string>& notice() noexcept { return m_notice; }
    [[nodiscard]] const Property<std::string>& notice() const noexcept { return m_notice; }
    // The recognised text so far, then the result's recognised text.
    [[nodiscard]] Property<std::string>& original() noexcept { return m_original; }
    [[nodiscard]] const Property<std::string>& original() const noexcept { return m_original; }
    [[nodiscard]] Property<std::optional<TextRecord>>& result() noexcept { return m_result; }
    [[nodiscard]] const Property<std::optional<TextRecord>>& result() const noexcept { return m_result; }
    [[nodiscard]] Property<std::optional<VoiceReceipt>>& receipt() noexcept { return m_receipt; }
    [[nodiscard]] const Property<std::optional<VoiceReceipt>>& receipt() const noexcept { return m_receipt; }
    // Whole seconds recorded so far; the final length once the recording stopped.
    [[nodiscard]] Property<std::int64_t>& elapsedSeconds() noexcept { return m_elapsedSeconds; }
    [[nodiscard]] const Property<std::int64_t>& elapsedSeconds() const noexcept { return m_elapsedSeconds; }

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
    // Who runs the failure path: the sender must not cancel itself in the middle of it.
    enum class FailureSource { session, sender, other };

    VoiceCoordinator(asio::any_io_executor ui, std::shared_ptr<VoiceAudioSource> microphone, MonotonicClock& monotonic,
        const WallClock& wall, std::shared_ptr<NetworkReachability> reachability);

    [[nodiscard]] bool isCurrent(Generation::Id run) const noexcept
    {
        return m_sessionOpen && m_generation.isCurrent(run);
    }
    Generation::Id beginSession() noexcept;
    void endSession() noexcept;

    static Awaitable<void> runSession(std::weak_ptr<VoiceCoordinator> weak, Generation::Id run,
        std::shared_ptr<VoiceService> service, VoiceMode mode, std::vector<std::string> vocabulary,
        std::string language);
    Awaitable<void> session(Generation::Id run, std::shared_ptr<VoiceService> service, VoiceMode mode,
        std::vector<std::string> vocabulary, std::string language);
    Awaitable<void> receiveUpdates(
        Generation::Id run, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel);
    enum class Next { receive, end };
    Awaitable<Next> handle(VoiceUpdate update, Generation::Id run, std::shared_ptr<ChunkStream> audio,
        std::shared_ptr<VoiceChannel> channel);
    Awaitable<Next> handleResult(VoiceUpdate::Result update, Generation::Id run, std::shared_ptr<VoiceChannel> channel);
    Awaitable<void> handleReceipt(VoiceReceipt receipt, std::shared_ptr<VoiceChannel> channel);
    void serviceStoppedRecording();

    static Awaitable<void> runSender(std::weak_ptr<VoiceCoordinator> weak, Generation::Id run,
        std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel);
    Awaitable<void> sendAudio(
        Generation::Id run, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel);
    void startFinishingSend(Generation::Id run, Task<void> sender, std::shared_ptr<VoiceChannel> channel);
    static Awaitable<void> sendFinish(std::weak_ptr<VoiceCoordinator> weak, Generation::Id run, Task<void> sender,
        std::shared_ptr<VoiceChannel> channel);
    [[nodiscard]] bool recordingEndedByService() const noexcept;

    void startTimer(Generation::Id run);
    void stopTimer();
    static Awaitable<void> runTimer(
        std::weak_ptr<VoiceCoordinator> weak, Generation::Id run, Duration began, MonotonicClock& clock);

    Awaitable<void> fail(std::exception_ptr error, Generation::Id run, FailureSource source);
    static Awaitable<void> cleanUpFailed(std::weak_ptr<VoiceCoordinator> weak, std::shared_ptr<VoiceService> service,
        std::optional<std::string> taskId, std::shared_ptr<VoiceChannel> channel);
    static Awaitable<void> cleanUpCancelled(std::shared_ptr<VoiceChannel> channel, std::optional<std::string> taskId,
        std::shared_ptr<VoiceService> service);

    void logSincePress(std::string_view stage) const;
    [[nodiscard]] std::string originalFromSentences() const;

    asio::any_io_executor m_ui;
    std::shared_ptr<VoiceAudioSource> m_microphone;
    MonotonicClock& m_monotonic;
    const WallClock& m_wall;
    std::shared_ptr<NetworkReachability> m_reachability;

    ChangeSignal m_changed;
    Property<Phase> m_phase{m_changed, Phase::idle};
    Property<std::string> m_notice{m_changed, std::string{kIdleNotice}};
    Property<std::string> m_original{m_changed, {}};
    Property<std::optional<TextRecord>> m_result{m_changed, std::nullopt};
    Property<std::optional<VoiceReceipt>> m_receipt{m_changed, std::nullopt};
    Property<std::int64_t> m_elapsedSeconds{m_changed, 0};
    std::optional<std::int64_t> m_stopToResultMilliseconds;

    std::shared_ptr<VoiceService> m_service;
    // A session is current while it is open and the generation is the one it began with.
    Generation m_generation;
    bool m_sessionOpen = false;
    bool m_polishFallback = false;
    std::optional<std::string> m_taskID;
    std::optional<std::int64_t> m_attempt; // of the created task, for the receipt fallback
    std::shared_ptr<VoiceChannel> m_channel;
    Task<void> m_receiver;
    Task<void> m_sender;
    Task<void> m_timer;
    std::optional<Duration> m_recordingBegan;
    std::optional<Duration> m_recordingEnded;
    std::map<std::int64_t, std::string> m_sentences;
    bool m_serverStoppedRecording = false;
    bool m_finishRequested = false;
};

// authorizing through confirming.
[[nodiscard]] bool isBusy(VoiceCoordinator::Phase phase) noexcept;
// The case name, the phase's text form on the page: "recording".
[[nodiscard]] std::string_view caseName(VoiceCoordinator::Phase phase) noexcept;

} // namespace velmora

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/model/Account.h"
#include "app/model/ShortcutSettings.h"
#include "app/overlays/FlashOverlay.h"
#include "app/overlays/VoiceOverlay.h"
#include "audio/RecordingCues.h"
#include "audio/SoundPlayer.h"
#include "client/ConsumerServiceClient.h"
#include "input/EscapeKeyWatcher.h"
#include "input/KeyInterception.h"
#include "insertion/InsertionOutcome.h"
#include "insertion/TextInsertion.h"
#include "insertion/TextInsertionTarget.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerDiagnostics.h"
#include "service/NetworkReachability.h"
#include "system/AppActivation.h"
#include "voice/SessionTextStore.h"
#include "voice/VoiceCoordinator.h"
#include "voice/VoiceMode.h"

namespace velmora {

// Whether the desktop lets this process record.
enum class MicrophoneAccess { notAsked, granted, denied };

// Where the last dictated text went.
enum class InsertionStatus { none, pending, confirmed, copyOnly, practice };
// The status as the page and the kept text show it.
[[nodiscard]] std::string_view insertionStatusText(InsertionStatus status) noexcept;

// The sentence under the status: what happens, or happened, to the text.
enum class InsertionNotice {
    none,
    writing,
    comeBack,
    automaticOff,
    noAccessibility,
    fieldNotWritable,
    verified,
    attempted,
    changed,
    unavailable,
};
[[nodiscard]] std::string_view insertionNoticeText(InsertionNotice notice) noexcept;

// The practice box's line after a start it asked for.
enum class StartNotice { none, signIn, noAllowance, allowanceBack, microphoneMissing, offline };
[[nodiscard]] std::string_view startNoticeText(StartNotice notice) noexcept;

// What dictation reads of the rest of the model; each must outlive the dictation.
struct DictationReads {
    const Published<std::optional<ConsumerAccountSnapshot>>& snapshot;
    const Published<bool>& demoMode;
    const Published<bool>& fixtureSession;
    const Published<bool>& automaticInsertion;
    const Published<VoiceMode>& mode;
    const Published<std::string>& myLanguage;
    const Published<bool>& recordingSound;
    const Published<std::string>& recordingCue;
    const Published<int>& recordingVolume;
    const Generation& accountGeneration;
};

// What dictation asks of the rest of the model.
struct DictationHooks {
    // The signed-in account's service client (none: signed out).
    std::function<std::shared_ptr<ConsumerServiceClient>()> client;
    std::function<Awaitable<void>()> refreshAccount;
    // The texts of the account's own words.
    std::function<std::vector<std::string>()> ownWords;
    std::function<void(const std::string& word, const std::string& account)> learnWord;
    std::function<void(ConsumerOnboardingStep)> reportOnboarding;
    std::function<void(ConsumerPermissionBlock)> reportPermissionBlock;
    // A delivered dictation: from the practice box, or confirmed in another application.
    std::function<void(bool practice, bool crossAppConfirmed)> noteOnboarding;
    std::function<bool()> microphoneAvailable;
    // The chosen input is gone: the microphone setting says so.
    std::function<void()> microphoneMissing;
    std::function<void()> interruptShortcutTaps;
    // The voice shortcut's line: what the last press does, then its resting line.
    std::function<void(ShortcutNotice::Kind)> pressNotice;
    std::function<void()> settlePressNotice;
    // A line on the account card.
    std::function<void(AccountNotice)> accountNotice;
};

// Dictation: the start from a shortcut, the menu or the page, its cues, the allowance
// re-check and the field capture (Dictation.cpp); the delivery of the text, the voice
// metrics, the return wait, the edit watch, the phase flashes and Escape (Delivery.cpp).
// UI thread; made by `AppModel::create`.
class Dictation : public std::enable_shared_from_this<Dictation> {
public:
    struct Collaborators {
        asio::any_io_executor ui;
        MonotonicClock* monotonic = nullptr;
        std::shared_ptr<VoiceCoordinator> voice;
        std::shared_ptr<VoiceOverlay> overlay; // none: no recording bar
        std::shared_ptr<FlashOverlay> flash;
        SessionTextStore* session = nullptr;
        std::shared_ptr<NetworkReachability> reachability;
        std::shared_ptr<AppActivation> activation;
        // The field capture and paste (none: every text stays to be copied).
        std::shared_ptr<TextInsertion> textInsertion;
        std::shared_ptr<KeyInterception> keyInterception; // Escape during a recording
        std::shared_ptr<SoundPlayer> soundPlayer; // the cue sounds
        std::filesystem::path resources;
        std::function<MicrophoneAccess()> microphonePermission;
        pid_t ownPid = 0;
        // The time zone the allowance flash names the cycle's end in (empty: the desktop's).
        std::string timeZone;
        // Nothing is learned once the account has this many own words.
        std::size_t maxOwnWords = 0;
    };

    // The text for the page's practice box; a fresh id per text.
    struct OwnPageInsert {
        std::string id = {};
        std::string text = {};
        bool operator==(const OwnPageInsert&) const = default;
    };

    static constexpr auto kCaptureDelay = std::chrono::milliseconds{30};
    static constexpr auto kCueRepeatWindow = std::chrono::seconds{3};
    static constexpr auto kReturnWait = std::chrono::seconds{120};

    [[nodiscard]] static std::shared_ptr<Dictation> create(
        ChangeSignal& changed, Collaborators collaborators, DictationReads reads, DictationHooks hooks);
    ~Dictation();
    Dictation(const Dictation&) = delete;
    Dictation& operator=(const Dictation&) = delete;

    [[nodiscard]] const Published<InsertionStatus>& insertionStatus() const noexcept { return m_insertionStatus; }
    [[nodiscard]] const Published<InsertionNotice>& insertionNotice() const noexcept { return m_insertionNotice; }
    [[nodiscard]] const Published<StartNotice>& startNotice() const noexcept { return m_startNotice; }
    [[nodiscard]] const Published<std::optional<OwnPageInsert>>& ownPageInsert() const noexcept
    {
        return m_ownPageInsert;
    }

    // The voice shortcut (hot key or tap): says what the press does, then toggles.
    void shortcutPressed();
    // Ends a recording in progress, or checks and starts a new one with the bar and cue.
    void toggleFromShortcut();
    // Starts a recording for the page's practice box: no bar, no capture, no flash.
    void startVoice();
    // The main page took the practice box's text: it is not sent again.
    void ownPageInsertTaken(const OwnPageInsert& taken);
    // Cancels the paste, the wait and the edit watch, drops the captured field and the
    // status of the last text (an account change).
    void accountCleared();

    // Signed in with voice allowance left.
    [[nodiscard]] bool canStart() const;
    // The account's own words for the recogniser, cleaned; empty when there are none.
    [[nodiscard]] std::vector<std::string> voiceVocabulary() const;
    // The flash when the allowance is used up, naming the cycle's end.
    [[nodiscard]] std::string noAllowanceFlash() const;

    [[nodiscard]] const std::string& voiceInteraction() const noexcept { return m_voiceInteraction; }
    [[nodiscard]] bool startedInOwnWindow() const noexcept { return m_startedInOwnWindow; }
    [[nodiscard]] const std::shared_ptr<const TextInsertionTarget>& insertionTarget() const noexcept
    {
        return m_insertionTarget;
    }
    [[nodiscard]] bool insertionRunning() const noexcept
    {
        return m_insertionTask.isValid() && !m_insertionTask.isDone();
    }
    [[nodiscard]] bool learningRunning() const noexcept { return m_learningTask.isValid() && !m_learningTask.isDone(); }
    [[nodiscard]] const EscapeKeyWatcher* escapeKey() const noexcept { return m_escapeKey.get(); }

    void setOwnPageInsertForTesting(std::optional<OwnPageInsert> insert) { m_ownPageInsert = std::move(insert); }
    void setInsertionForTesting(InsertionStatus status, InsertionNotice notice)
    {
        m_insertionStatus = status;
        m_insertionNotice = notice;
    }

private:
    struct MetricsRun;

    Dictation(ChangeSignal& changed, Collaborators collaborators, DictationReads reads, DictationHooks hooks);
    void wire();

    void recheckAllowanceThenStart();
    void forgetCapture();
    void captureInsertionTargetSoon();
    void playStartCue();
    void recordingBegan();
    void resultArrived(const TextRecord& record);
    // Publishes the text with the status its delivery gets, fills the practice box when it
    // was dictated there, and hands back `target` for the paste.
    std::shared_ptr<const TextInsertionTarget> deliver(
        const TextRecord& record, std::shared_ptr<const TextInsertionTarget> target);
    void setStatus(InsertionStatus status);
    void sessionCompleted();
    void phaseFlash(VoiceCoordinator::Phase phase);
    void escapeSwitch(VoiceCoordinator::Phase phase);
    void settleShortcutNotice(VoiceCoordinator::Phase phase);
    void startLearning(std::shared_ptr<const TextInsertionTarget> target, std::string text, Generation::Id generation);
    void applyInsertionOutcome(InsertionOutcome outcome);
    [[nodiscard]] bool microphoneDenied() const;
    [[nodiscard]] bool frontIsOwnProcess() const;
    [[nodiscard]] bool online() const;
    static Awaitable<void> runCapture(std::weak_ptr<Dictation> weak, Generation::Id token, MonotonicClock& clock);
    static Awaitable<void> runAllowanceRecheck(std::weak_ptr<Dictation> weak);
    static Awaitable<void> runAllowanceNotice(std::weak_ptr<Dictation> weak);
    static Awaitable<void> runPaste(std::weak_ptr<Dictation> weak, std::shared_ptr<const TextInsertionTarget> target,
        TextRecord record, Generation::Id generation);
    static Awaitable<void> runDeliveryAfterCapture(
        std::weak_ptr<Dictation> weak, Task<void> capture, TextRecord record, Generation::Id generation);
    static Awaitable<void> runReturnWait(std::weak_ptr<Dictation> weak,
        std::shared_ptr<const TextInsertionTarget> target, TextRecord record, Generation::Id generation);
    static Awaitable<void> runLearning(std::weak_ptr<Dictation> weak, std::shared_ptr<const TextInsertionTarget> target,
        std::string text, std::vector<std::string> known, std::string account, Generation::Id generation);
    static Awaitable<void> runMetrics(std::weak_ptr<Dictation> weak, std::shared_ptr<MetricsRun> run);
    // The account refresh that follows a dictation: one runs, at most one more is queued.
    void refreshAfterDictation();
    static Awaitable<void> runDictationRefreshes(std::weak_ptr<Dictation> weak);

    Collaborators m_c;
    DictationReads m_reads;
    DictationHooks m_hooks;

    Published<InsertionStatus> m_insertionStatus;
    Published<InsertionNotice> m_insertionNotice;
    Published<StartNotice> m_startNotice;
    Published<std::optional<OwnPageInsert>> m_ownPageInsert;

    std::string m_voiceInteraction = "practice";
    bool m_startedInOwnWindow = false;
    // The shortcut's line tells what the last press of the voice shortcut does, until the
    // dictation it started or ended comes to rest.
    bool m_pressNoticeShown = false;
    Generation m_captureToken;
    std::shared_ptr<const TextInsertionTarget> m_insertionTarget;
    Task<void> m_insertionTask;
    std::uint64_t m_insertionSerial = 0; // raised whenever m_insertionTask is replaced
    Task<void> m_learningTask;
    Task<void> m_metrics;
    Task<void> m_dictationRefresh;
    bool m_dictationRefreshQueued = false;
    Task<void> m_capture;
    Task<void> m_allowanceRecheck;
    Task<void> m_allowanceNotice;
    std::shared_ptr<RecordingCues> m_recordingCues;
    std::optional<std::pair<std::string, std::shared_ptr<RecordingCues>>> m_cachedCues;
    std::optional<Duration> m_startCuePlayedAt;
    std::unique_ptr<EscapeKeyWatcher> m_escapeKey;
    std::vector<Subscription> m_phaseWatches; // of the dictation's phase
};

} // namespace velmora

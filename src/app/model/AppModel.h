#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <boost/url/url.hpp>

#include "app/model/Account.h"
#include "app/model/BackgroundActivities.h"
#include "app/model/Dictation.h"
#include "app/model/DictionarySearch.h"
#include "app/model/Login.h"
#include "app/model/MouseLookup.h"
#include "app/model/OnboardingProgress.h"
#include "app/model/ShortcutSettings.h"
#include "app/model/UpdateOffer.h"
#include "app/model/Vocabulary.h"
#include "app/overlays/FlashOverlay.h"
#include "app/overlays/LookupOverlay.h"
#include "app/overlays/LookupSpeech.h"
#include "app/overlays/VoiceOverlay.h"
#include "audio/MicrophoneDevices.h"
#include "audio/RecordingCues.h"
#include "audio/SoundPlayer.h"
#include "client/ConsumerKeychain.h"
#include "client/ConsumerServiceClient.h"
#include "identity/ApplicationIdentity.h"
#include "input/EscapeKeyWatcher.h"
#include "input/HotKeys.h"
#include "input/InputMonitors.h"
#include "input/KeyInterception.h"
#include "insertion/Clipboard.h"
#include "insertion/TextInsertion.h"
#include "insertion/TextInsertionTarget.h"
#include "lookup/LookupCoordinator.h"
#include "reading/MouseWordReading.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerDiagnostics.h"
#include "service/ConsumerLoginSession.h"
#include "service/ConsumerServiceInfo.h"
#include "service/NetworkReachability.h"
#include "support/Preferences.h"
#include "system/AppActivation.h"
#include "system/HostName.h"
#include "system/LoginItem.h"
#include "system/ScreenLayout.h"
#include "system/SpeechEngine.h"
#include "updates/AppUpdater.h"
#include "updates/PackageDownloader.h"
#include "vocabulary/VocabularyBook.h"
#include "vocabulary/WordSyncer.h"
#include "voice/SessionTextStore.h"
#include "voice/VoiceAudioSource.h"
#include "voice/VoiceCoordinator.h"
#include "voice/VoiceMode.h"

namespace velmora {

class AppModel;

// The launch setting's and the microphone choice's lines, as values; their texts are made
// where the page's state is written.
enum class LaunchNotice { trayOnly, needsApproval, notUpdated };
enum class MicrophoneNotice { none, nextRecording, missing };
[[nodiscard]] std::string launchNoticeText(LaunchNotice notice);
[[nodiscard]] std::string_view microphoneNoticeText(MicrophoneNotice notice) noexcept;

// The permission states of the desktop as the onboarding reads them. Linux has no
// microphone or screen-recording permission: those hold; Accessibility is the AT-SPI bus
// (desktopPermissionProbes() in the application; tests script each branch).
struct PermissionProbes {
    std::function<MicrophoneAccess()> microphone = [] { return MicrophoneAccess::granted; };
    std::function<bool()> accessibilityPermitted = [] { return true; };
    std::function<bool()> screenPermitted = [] { return true; };
};

// Everything the model is built over. The application fills it with the desktop's
// backends; tests with fakes. Every reference and pointer must outlive the model.
struct AppModelServices {
    using ClientFactory = std::function<std::shared_ptr<ConsumerServiceClient>(
        const boost::urls::url& endpoint, std::optional<std::string> bearer)>;
    // The desktop's microphone for the input device `deviceUID` (empty: the default),
    // which reports a broken capture to `onFailure` on the UI thread.
    using MicrophoneFactory = std::function<std::shared_ptr<VoiceAudioSource>(
        const std::string& deviceUID, std::function<void(std::exception_ptr)> onFailure)>;
    using VoiceOverlayFactory = std::function<std::shared_ptr<VoiceOverlay>(
        std::shared_ptr<VoiceCoordinator> voice, std::shared_ptr<VoiceAudioSource> nativeMicrophone)>;
    using LookupOverlayFactory = MouseLookup::OverlayFactory;

    asio::any_io_executor ui;
    asio::any_io_executor dictionaryReads; // one read at a time: a strand
    asio::any_io_executor vaultStrand;
    asio::any_io_executor speechCalls; // the speech engine's calls, in order, off the UI thread
    MonotonicClock* monotonic = nullptr;
    const WallClock* wall = nullptr;

    // The open preference file. The model keeps its preferences there only when
    // `ownsPreferences` (the running build is its channel's own); "screenPermissionAsked"
    // uses it in every build.
    Preferences* store = nullptr;
    bool ownsPreferences = true;

    std::shared_ptr<NetworkReachability> reachability;
    // Starts the desktop's network monitor that feeds `reachability`.
    std::function<void()> startReachability;

    boost::urls::url serviceEndpoint;
    std::shared_ptr<ConsumerKeychain> keychain;
    ClientFactory makeClient;

    // The process environment (getenv).
    std::function<std::optional<std::string>(const char* name)> environment;
    std::filesystem::path resources;
    // The folder per-account files go under (none: books stay in memory).
    std::function<std::optional<std::filesystem::path>()> vocabularyBase = [] { return VocabularyBook::defaultBase(); };

    MicrophoneFactory makeMicrophone;
    VoiceOverlayFactory makeVoiceOverlay;
    LookupOverlayFactory makeLookupOverlay;
    std::shared_ptr<FlashPanel> flashPanel;
    std::shared_ptr<const ScreenLayout> screens;
    std::shared_ptr<SpeechEngine> speechEngine;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<AppActivation> activation;
    PermissionProbes permissions;

    // Mouse lookup: the word under the pointer (none: every press finds no window).
    std::shared_ptr<MouseWordReading> mouseWords;

    // Shortcut, cue, microphone and launch settings.
    std::shared_ptr<HotKeys> hotKeys; // none: every hot key is unavailable
    std::shared_ptr<InputMonitors> inputMonitors; // none: every modifier tap is unavailable
    std::shared_ptr<KeyInterception> keyInterception; // Escape during a recording
    std::shared_ptr<MicrophoneDevices> microphones; // none: no input can be chosen
    std::shared_ptr<SoundPlayer> soundPlayer; // the cue sounds
    // Points the native microphone at the input `uid` (empty: the default) for the next
    // recording; the application sets it beside `makeMicrophone`.
    std::function<void(const std::string& uid)> selectMicrophoneDevice;
    // Updates: the self-updater's download, its file work and settings, and how the
    // process hands over to the installed version. Without a downloader nothing is offered.
    PackageDownloader* packageDownloader = nullptr;
    asio::any_io_executor updateFiles; // blocking work: digests, extraction, the install root
    std::optional<AppUpdater::Settings> updateSettings; // none: AppUpdater::settingsOfThisBuild()
    std::string updateDownloadSite; // named in the failure notice; empty: the build's setting
    // Starts it once this process ended; false when that start could not be handed over.
    std::function<bool(const std::filesystem::path&)> relaunch;
    std::function<void()> terminate;

    // Account: the installed Info.json, read afresh at each use (the local-test endpoint's
    // presence, the short version); blocking work such as the fixture file's read (empty:
    // the vault's strand).
    std::function<nlohmann::json()> installedInfo = [] { return ApplicationIdentity::loadInstalledBundle().info; };
    asio::any_io_executor blocking;
    // This computer's name before trimming (the device name sent with a code request).
    std::function<std::string()> hostName = [] { return localHostName(); };

    // Dictation: the field capture and paste (none: every text stays to be copied), this
    // process's id (the front window's owner is compared with it), and the time zone the
    // allowance flash names the cycle's end in (empty: the desktop's).
    std::shared_ptr<TextInsertion> textInsertion;
    pid_t ownPid = getpid();
    std::string timeZone;
};

// The one application-wide model: every collaborator and every piece of state the user
// sees. Lives on the UI executor; every published property announces a change on
// `changed()` before it happens. Made once by `create`, held by shared_ptr. Its callbacks,
// subscriptions and the tasks it leaves running (timers, retries, reads) hold it weakly
// and end quietly once it is gone; the account's operations hold it for their run (their
// state is published on it: `AccountHooks::holdModel`).
class AppModel : public std::enable_shared_from_this<AppModel> {
    // First, so that every published property below can name it.
    ChangeSignal m_changed;

public:
    static constexpr std::array<std::string_view, 3> kLanguages{"zh", "en", "ja"};
    static constexpr std::array<std::string_view, 4> kTargetLanguages{"zh", "en", "ja", "ko"};
    static constexpr std::string_view kFixtureVariable = Account::kFixtureVariable;
    static constexpr std::size_t kMaxOwnWords = 200;

    // Preference keys of the model.
    static constexpr std::string_view kAutomaticInsertionKey = "automatic-insertion";
    static constexpr std::string_view kVoiceModeKey = "voice-mode";
    static constexpr std::string_view kMyLanguageKey = "my-language";
    static constexpr std::string_view kTargetLanguageKey = "target-language";
    static constexpr std::string_view kMicrophoneKey = "microphone-uid";
    static constexpr std::string_view kDeviceIDKey = "device-id";
    static constexpr std::string_view kWordsPrefix = "words.";
    static constexpr std::string_view kWordSyncStatePrefix = "word-sync-state.";
    static constexpr std::string_view kOnboardingPrefix = "onboarding.";

    // Builds every collaborator and wires it. Performs no service call and no wait, and
    // cannot fail.
    [[nodiscard]] static std::shared_ptr<AppModel> create(AppModelServices services);

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    [[nodiscard]] ChangeSignal& changed() noexcept { return m_changed; }
    // The store preferences go to; null in a build that keeps them in memory only.
    [[nodiscard]] Preferences* preferences() const noexcept { return m_preferences; }
    // The store of "screenPermissionAsked", present in every build.
    [[nodiscard]] Preferences* standardPreferences() const noexcept { return m_services.store; }

    // Preference-backed settings: each assignment writes its key, also of an equal value.
    [[nodiscard]] bool automaticInsertion() const noexcept { return m_automaticInsertion; }
    void setAutomaticInsertion(bool value);
    [[nodiscard]] VoiceMode mode() const noexcept { return m_mode; }
    void setMode(VoiceMode value);
    [[nodiscard]] const std::string& myLanguage() const noexcept { return m_myLanguage; }
    [[nodiscard]] const std::string& targetLanguage() const noexcept { return m_targetLanguage; }
    // Takes a spoken and a target language; an unknown code changes nothing; a target
    // equal to the spoken language becomes "en" (for "zh") or "zh".
    void setLanguages(const std::string& spoken, const std::string& target);

    [[nodiscard]] const std::string& deviceID() const noexcept { return m_deviceID; }

    // Collaborators.
    [[nodiscard]] const std::shared_ptr<VoiceCoordinator>& voice() const noexcept { return m_voice; }
    [[nodiscard]] LookupCoordinator& lookup() noexcept { return *m_lookup; }
    [[nodiscard]] SessionTextStore& session() noexcept { return m_session; }
    [[nodiscard]] const std::shared_ptr<LookupSpeech>& speech() const noexcept { return m_speech; }
    [[nodiscard]] const std::shared_ptr<FlashOverlay>& flashOverlay() const noexcept { return m_flashOverlay; }
    [[nodiscard]] const std::shared_ptr<VoiceAudioSource>& nativeMicrophone() const noexcept
    {
        return m_nativeMicrophone;
    }
    [[nodiscard]] const std::shared_ptr<VoiceAudioSource>& audioSource() const noexcept { return m_audioSource; }
    [[nodiscard]] const std::shared_ptr<VoiceOverlay>& overlay() const noexcept { return m_overlay; }
    [[nodiscard]] const std::shared_ptr<ConsumerServiceClient>& client() const noexcept { return m_account->client(); }
    [[nodiscard]] const std::shared_ptr<WordSyncer>& wordSyncer() const noexcept { return m_wordSyncer; }

    // Onboarding and diagnostic reports (fire and forget; nothing while signed out, in
    // demo mode or in a fixture session).
    void loadOnboarding();
    void saveOnboarding();
    void acknowledgeOnboardingPrivacy();
    void skipOnboardingPermission(std::string_view key);
    void settleOnboardingPermissions();
    void reportOnboarding(ConsumerOnboardingStep step);
    void reportPermissionBlock(ConsumerPermissionBlock block);
    void reportLookupReadIssue(ConsumerLookupReadIssue issue);

    // Own words.
    void addLearnedWord(const std::string& word, const std::string& account);
    void wordsChanged();
    [[nodiscard]] Awaitable<void> syncWords();
    // The account's own words. Throws when a stored list exists but cannot be read.
    [[nodiscard]] std::vector<LocalWord> localWords(const std::string& account) const;

    // Puts `text` on the clipboard; an empty text does nothing.
    void copy(const std::string& text);

    // Published state (writers: the flows that own each).
    Published<bool> wordSyncEnabled{m_changed, false};
    Published<bool> recordingSound{m_changed, true};
    Published<std::string> recordingCue{m_changed};
    Published<int> recordingVolume{m_changed, 80};
    Published<OnboardingProgress> onboarding{m_changed};
    Published<std::string> selectedMicrophoneUID{m_changed};
    Published<MicrophoneNotice> microphoneNotice{m_changed, MicrophoneNotice::nextRecording};
    Published<bool> launchEnabled{m_changed, false};
    Published<LaunchNotice> launchNotice{m_changed, LaunchNotice::trayOnly};

    // Page bridge: what each page's coordinator reads of the model's services.
    [[nodiscard]] const asio::any_io_executor& uiExecutor() const noexcept { return m_services.ui; }
    [[nodiscard]] MonotonicClock& monotonicClock() const noexcept { return *m_services.monotonic; }
    [[nodiscard]] const WallClock& wallClock() const noexcept { return *m_services.wall; }
    [[nodiscard]] const PermissionProbes& permissionProbes() const noexcept { return m_services.permissions; }
    [[nodiscard]] LoginItem* loginItem() const noexcept { return m_services.loginItem.get(); }
    // Dictation, and mouse lookup with the lookup panel.
    [[nodiscard]] Dictation& dictation() noexcept { return *m_dictation; }
    [[nodiscard]] const Dictation& dictation() const noexcept { return *m_dictation; }
    [[nodiscard]] MouseLookup& mouseLookup() noexcept { return *m_mouseLookup; }
    [[nodiscard]] const MouseLookup& mouseLookup() const noexcept { return *m_mouseLookup; }

    // Dictionary search and translation, and the vocabulary book.
    [[nodiscard]] DictionarySearch& dictionarySearch() noexcept { return *m_dictionarySearch; }
    [[nodiscard]] const DictionarySearch& dictionarySearch() const noexcept { return *m_dictionarySearch; }
    [[nodiscard]] Vocabulary& vocabulary() noexcept { return *m_vocabulary; }
    [[nodiscard]] const Vocabulary& vocabulary() const noexcept { return *m_vocabulary; }

    // Shortcut settings: the voice and lookup shortcuts, their registration at launch and
    // retry, changes from the page with their messages, and the stored combinations.
    [[nodiscard]] ShortcutSettings& shortcuts() noexcept { return *m_shortcuts; }
    [[nodiscard]] const ShortcutSettings& shortcuts() const noexcept { return *m_shortcuts; }

    // Launch settings: recording cues and their preview, the input microphone, launch at
    // login. The input list is the one the sound server last published: reading it never
    // waits. Until it is known the chosen input counts as available and none is listed.
    [[nodiscard]] bool microphoneAvailable() const;
    [[nodiscard]] std::vector<MicrophoneDevice> availableMicrophones() const;
    void setRecordingSound(bool enabled, const std::string& style, int volume);
    void previewRecordingCue(const std::string& style, int volume);
    void setLaunch(bool enabled);
    void selectMicrophone(const std::string& uid);
    [[nodiscard]] const RecordingCues* previewCues() const noexcept { return m_previewCues.get(); }
    [[nodiscard]] bool previewRunning() const noexcept { return m_previewTask.isValid() && !m_previewTask.isDone(); }
    // Update offer: the throttled check, the announcement judged into an offer, the
    // installation with its stage notices.
    [[nodiscard]] UpdateOffer& updates() noexcept { return *m_updates; }
    [[nodiscard]] const UpdateOffer& updates() const noexcept { return *m_updates; }

private:
    std::shared_ptr<UpdateOffer> m_updates;

    // Start-up: the activation handler, the permission loop and the periodic loop.
    [[nodiscard]] BackgroundActivities& activities() noexcept { return *m_activities; }

private:
    explicit AppModel(AppModelServices services);
    void construct();
    [[nodiscard]] DictationHooks dictationHooks();

    void setMyLanguage(std::string value);
    void setTargetLanguage(std::string value);
    void storeWordList(const std::string& account, const nlohmann::json& list);
    [[nodiscard]] std::optional<nlohmann::json> storedWordList(const std::string& account) const;
    void undoLearnedWord(const std::string& account, const std::string& id);
    // The texts of the signed-in account's own words; none when the stored list is not one.
    [[nodiscard]] std::vector<std::string> ownWordTexts() const;
    [[nodiscard]] std::shared_ptr<WordSyncer> makeWordSyncer(
        std::shared_ptr<ConsumerServiceClient> client, const std::string& account);
    [[nodiscard]] bool reportsAllowed() const;
    template <typename Value, typename Send> void sendReport(Value value, Send send);
    static Awaitable<void> runOnboardingReport(std::weak_ptr<AppModel> weak, Generation::Id generation,
        std::shared_ptr<ConsumerServiceClient> client, ConsumerOnboardingStep step);

    AppModelServices m_services;
    Preferences* m_preferences = nullptr;
    // A new input list is a change of the model's state: the page shows it.
    Subscription m_microphoneListWatch;

    Published<bool> m_automaticInsertion{m_changed, true};
    Published<VoiceMode> m_mode{m_changed, VoiceMode::smart};
    Published<std::string> m_myLanguage{m_changed, "zh"};
    Published<std::string> m_targetLanguage{m_changed, "en"};

    std::string m_deviceID;
    SessionTextStore m_session;
    std::shared_ptr<LookupCoordinator> m_lookup;
    std::shared_ptr<LookupSpeech> m_speech;
    // Before the flows that read the account's state: destroyed after them.
    std::shared_ptr<Account> m_account;
    std::shared_ptr<FlashOverlay> m_flashOverlay;
    std::shared_ptr<VoiceAudioSource> m_nativeMicrophone;
    std::shared_ptr<VoiceAudioSource> m_audioSource;
    std::shared_ptr<VoiceCoordinator> m_voice;
    std::shared_ptr<VoiceOverlay> m_overlay;

    std::shared_ptr<Vocabulary> m_vocabulary;
    std::shared_ptr<WordSyncer> m_wordSyncer;

    std::shared_ptr<MouseLookup> m_mouseLookup;

    std::shared_ptr<DictionarySearch> m_dictionarySearch;

    // Shortcut settings and launch settings.
    [[nodiscard]] bool voiceBusy() const;
    static Awaitable<void> runCuePreview(
        std::weak_ptr<AppModel> weak, std::shared_ptr<RecordingCues> cues, std::uint64_t run, MonotonicClock* clock);
    std::shared_ptr<ShortcutSettings> m_shortcuts;
    std::shared_ptr<RecordingCues> m_previewCues;
    Task<void> m_previewTask;
    std::uint64_t m_previewRun = 0;

    // Start-up: the activation handler, the permission loop and the periodic loop.
    void startBackgroundActivities();
    std::shared_ptr<BackgroundActivities> m_activities;

    // The account: attach and clear, sign-out, deletion, the refresh, the reset cards, the
    // devices, feedback, the session restore and the development fixture.
public:
    [[nodiscard]] Account& account() noexcept { return *m_account; }
    [[nodiscard]] const Account& account() const noexcept { return *m_account; }

    // The login form, the login-service check and the SMS login.
    [[nodiscard]] Login& login() noexcept { return *m_login; }
    [[nodiscard]] const Login& login() const noexcept { return *m_login; }

private:
    [[nodiscard]] AccountHooks accountHooks();
    [[nodiscard]] LoginHooks loginHooks();

    std::shared_ptr<Login> m_login;
    // Dictation: the start, the delivery, the return wait, learning, cues, Escape, metrics.
    std::shared_ptr<Dictation> m_dictation;
};

} // namespace velmora

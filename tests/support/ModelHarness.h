#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "runtime/BackgroundExecutor.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/FakeConsumerKeychain.h"
#include "support/FakeDesktop.h"
#include "support/FakeFieldAccessibility.h"
#include "support/FakeFrontWindow.h"
#include "support/FakeHotKeys.h"
#include "support/FakeHttpTransport.h"
#include "support/FakeInputMonitors.h"
#include "support/FakeKeyInjector.h"
#include "support/FakeKeyInterception.h"
#include "support/FakeMicrophoneDevices.h"
#include "support/FakeMicrophonePermission.h"
#include "support/FakeMouseWordReading.h"
#include "support/FakeOverlays.h"
#include "support/FakePackageDownloader.h"
#include "support/FakeSoundPlayer.h"
#include "support/FakeSpeechEngine.h"
#include "support/ManualExecutor.h"
#include "support/Preferences.h"
#include "support/TempDirectory.h"

namespace velmora::testing {

// Permission probes that grant nothing, so that signing in reports no onboarding step.
[[nodiscard]] PermissionProbes noPermissions();

// A model over fakes: a manual UI executor, a fake clock it drives, a real preference
// file in a temporary folder, fake windows, speech, clipboard and keychain, and service
// clients over one scripted transport. Options are set before `make`.
class ModelHarness {
public:
    ModelHarness();
    ~ModelHarness();

    // Builds the model with the current options. A second call builds a second model
    // over the same preference file, as a relaunch would.
    std::shared_ptr<AppModel> make();

    // Signs `account` in with a token client over `transport`.
    void signIn(AppModel& model, const std::string& account = "acct-1", bool syncWords = true);
    // Signs `account` in with `client` (a client of the stand-in, say).
    static void signIn(AppModel& model, std::shared_ptr<ConsumerServiceClient> client, const std::string& account,
        bool syncWords = true);

    // The service's replies of an account refresh, as the stand-in words them.
    struct RefreshReplies {
        std::string account = "acct-1";
        nlohmann::json devices = nlohmann::json{{"items",
            nlohmann::json::array(
                {{{"id", "device-this"}, {"name", "这台电脑"}, {"expiresAt", 1'800'000'000'000}, {"current", true}}})}};
        nlohmann::json cards = nlohmann::json{{"items", nlohmann::json::array()}};
        nlohmann::json serviceInfo = nlohmann::json{
            {"capabilities", {{"smsLogin", true}, {"registration", true}, {"translate", true}, {"dictionary", true}}}};
    };
    // The snapshot (GET v1/me) of `account`.
    [[nodiscard]] static nlohmann::json snapshotJson(const std::string& account = "acct-1");
    // Answers the account refresh in flight, each request as it is asked for: v1/me,
    // v1/devices, v1/reset-cards and v1/service-info (a refresh's word sync is left
    // waiting). Throws std::logic_error when one of them is not asked.
    void answerRefresh(const RefreshReplies& replies);
    void answerRefresh() { answerRefresh(RefreshReplies{}); }
    // Answers the waiting request for `path` ("/v1/me"); throws std::logic_error when none waits.
    void answerPath(std::string_view path, int status, const std::string& body);

    // Re-reads the preference file as the next launch would.
    [[nodiscard]] Preferences reopenedPreferences() const { return Preferences::open(preferencesFile()); }
    [[nodiscard]] std::filesystem::path preferencesFile() const { return folder / "preferences.json"; }
    void runUntilIdle() { ui.runUntilIdle(); }

    TempDirectory folder;
    ManualExecutor ui;
    FakeClock clock;
    std::optional<Preferences> store;
    bool ownsPreferences = true;
    std::map<std::string, std::string> environment;
    std::filesystem::path resources;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<FakeConsumerKeychain> keychain = std::make_shared<FakeConsumerKeychain>();
    std::shared_ptr<FakeFlashPanel> flashPanel = std::make_shared<FakeFlashPanel>();
    std::shared_ptr<FakeScreenLayout> screens = std::make_shared<FakeScreenLayout>();
    std::shared_ptr<FakeSpeechEngine> speech = std::make_shared<FakeSpeechEngine>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<LoginItem> loginItemInUse; // a real one instead of the fake, when set
    std::shared_ptr<FakeAppActivation> activation = std::make_shared<FakeAppActivation>();
    std::shared_ptr<NetworkReachability> reachability = NetworkReachability::make();
    PermissionProbes permissions;
    boost::urls::url endpoint{"http://127.0.0.1:4317"};
    // The installed Info.json the model reads (none: the process's own).
    std::optional<nlohmann::json> installedInfo;
    std::string hostName = "Test PC";
    // Runs last in `make`: replaces what a test needs real (the secret store, the client
    // factory over the network).
    std::function<void(AppModelServices&)> customize;

    // With it set, the model's microphone is a real NativeMicrophone over `audioCapture`
    // and `microphonePermission` (the test plays the audio thread).
    bool useNativeMicrophone = false;
    FakeAudioCapture audioCapture;
    FakeMicrophonePermission microphonePermission;

    // Shortcuts, cues and microphones.
    std::shared_ptr<FakeHotKeys> hotKeys = std::make_shared<FakeHotKeys>();
    std::shared_ptr<FakeInputMonitors> inputMonitors = std::make_shared<FakeInputMonitors>();
    std::shared_ptr<FakeKeyInterception> keyInterception = std::make_shared<FakeKeyInterception>();
    std::shared_ptr<FakeMicrophoneDevices> microphones = std::make_shared<FakeMicrophoneDevices>();
    std::shared_ptr<FakeSoundPlayer> soundPlayer = std::make_shared<FakeSoundPlayer>();
    std::vector<std::string> selectedMicrophones; // every device the native microphone was pointed at
    // Real backends instead of the fakes above, when set.
    std::shared_ptr<HotKeys> hotKeysInUse;
    std::shared_ptr<InputMonitors> inputMonitorsInUse;
    std::shared_ptr<MicrophoneDevices> microphonesInUse;

    // Dictation: the field capture over fakes, another application's editor in front.
    pid_t ownPid = 4242; // this process as the model sees it
    std::string timeZone; // the allowance flash's zone (empty: the desktop's)
    FakeFieldAccessibility fieldAccessibility;
    FakeFrontWindow frontWindow;
    FakeKeyInjector keys;
    std::shared_ptr<TextInsertion> textInsertion
        = std::make_shared<TextInsertion>(InsertionDesktop{fieldAccessibility, frontWindow, keys, *clipboard, clock});
    // Editor `pid` in front, not us: its window "/window" focused on an empty text area "/field".
    void showEditor(ProcessId pid);
    [[nodiscard]] static AccessibleElement window(ProcessId pid);
    [[nodiscard]] static AccessibleElement field(ProcessId pid);

    // What construction asked for.
    int reachabilityStarts = 0;
    std::optional<std::string> microphoneDevice; // the device the native microphone was made for
    std::shared_ptr<FakeVoiceOverlay> voiceOverlay;
    std::shared_ptr<FakeLookupOverlay> lookupOverlay;

    // The word under the pointer (null: the model is built without a reader), unless
    // `reader` is set (the desktop's own reader, say).
    std::shared_ptr<FakeMouseWordReading> mouseWords = std::make_shared<FakeMouseWordReading>();
    std::shared_ptr<MouseWordReading> reader;

    // Updates: with `updateSettings` set, the model gets an updater over `packageDownloader`
    // whose file work runs on the UI executor; relaunches and terminations are recorded.
    FakePackageDownloader packageDownloader;
    std::optional<AppUpdater::Settings> updateSettings;
    std::string updateDownloadSite = "velmora.example";
    std::vector<std::filesystem::path> relaunched;
    int terminations = 0;

    // Socket threads for models over real connections (the stand-in), made on first use.
    // Teardown keeps the order that makes this safe: every model this harness made is let
    // go of first (a task still holding one, a refresh in flight say, runs to its end
    // while the socket threads answer it), then the socket threads end, then the UI
    // executor runs what they left it, and only then do the executor and the fakes go.
    // A test therefore releases its own models before the harness ends (declare them
    // after it).
    [[nodiscard]] BackgroundExecutor& background();

private:
    std::vector<std::weak_ptr<AppModel>> m_models; // every model `make` built
    std::optional<BackgroundExecutor> m_background;
};

} // namespace velmora::testing

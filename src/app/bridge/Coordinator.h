#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "identity/PackageChannel.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerDevice.h"
#include "system/PageHost.h"
#include "system/SettingsOpener.h"

namespace velmora::ApprovedInterface {

// The permission flags the page's poll compares, in this order: microphone granted,
// microphone denied, Accessibility granted, screen reading granted, screen switch on.
using PermissionFlags = std::array<bool, 5>;

// What the page's "permission" action may ask of the desktop besides the model's probes.
// An empty function asks nothing (this desktop grants it without asking).
struct PermissionRequests {
    std::function<Awaitable<bool>()> microphone;
    std::function<void()> accessibility;
    std::function<void()> screen;
    // The desktop lets the application read the screen once asked (none: off).
    std::function<bool()> screenSwitchOn;
};

// The account operations the page's actions end in. A step left empty takes the model's
// own; tests put one of their own in to hold or script it.
struct AccountSteps {
    std::function<Awaitable<void>()> requestSMS;
    std::function<Awaitable<void>()> verifySMS;
    std::function<Awaitable<void>()> signOut;
    std::function<Awaitable<bool>()> deleteAccount;
    std::function<Awaitable<void>()> refreshAccount;
    std::function<Awaitable<void>()> useResetCard;
    std::function<Awaitable<bool>(std::string category, std::string description)> sendFeedback;
    std::function<Awaitable<void>(ConsumerDevice device)> revoke;
};

struct CoordinatorOptions {
    // Opens the desktop's settings at a permission's pane (none: nothing opens).
    std::shared_ptr<SettingsOpener> settings;
    PermissionRequests permissions;
    // Starts the application again (the page's "relaunch"; none: nothing happens).
    std::function<void()> relaunch;
    AccountSteps account;
    // The page said it is ready and has been sent its first state (again after a reload).
    std::function<void()> pageReady;
    // The page's paint mark: what it shows has reached its window.
    std::function<void()> pagePainted;
};

// The bridge of one hosted page (the main window's or the lookup panel's) over the one
// model: the page's messages in, through the guard, to the model's operations; the whole
// state object out, coalesced to one push per UI turn; the microphone level, and what a
// recording changes as it goes (its running text and seconds), on channels of their own;
// a one-second poll of the permissions. UI thread only; made by `create`,
// held by shared_ptr. Every subscription, posted block and timer holds it weakly; a task
// started by a page action holds it until it has pushed.
class Coordinator : public std::enable_shared_from_this<Coordinator> {
public:
    static constexpr auto kLevelInterval = std::chrono::milliseconds{50};
    // While recording, the model's changes reach the page at most this often: the voice
    // stream's running text changes with every audio frame.
    static constexpr auto kRecordingStateInterval = std::chrono::milliseconds{100};
    // The state keys a recording changes as it goes. While recording, a change of these
    // alone goes on the recording channel (and only while the page shows them), never as a
    // whole state; every whole state still carries them.
    static constexpr std::array<std::string_view, 2> kRecordingKeys{"original", "seconds"};
    static constexpr auto kPermissionPoll = std::chrono::seconds{1};
    static constexpr std::size_t kMaxWords = 200;
    // The name the user object carries in demo mode.
    static constexpr std::string_view kDemoName = "林小满";
    // Kept in the standard preferences in every build: the screen request was shown.
    static constexpr std::string_view kScreenPermissionAskedKey = "screenPermissionAsked";

    // Subscribes to the model, its voice and lookup coordinators and the microphone level,
    // starts the permission poll and takes the host's messages.
    [[nodiscard]] static std::shared_ptr<Coordinator> create(
        std::shared_ptr<AppModel> model, std::shared_ptr<PageHost> host, CoordinatorOptions options = {});
    ~Coordinator();
    Coordinator(const Coordinator&) = delete;
    Coordinator& operator=(const Coordinator&) = delete;

    // Asks for one push at the end of the current UI turn; any number of asks in one turn
    // make one push that sees every change of that turn.
    void scheduleState();
    // Builds and pushes the state object now, unless the page is not ready, the host is
    // gone, or the main window is hidden (then `stale` remembers the skip).
    void sendState();
    // Pushes the microphone level (0 … 1) while recording in the visible main window whose
    // page said that a level meter is on screen.
    void sendLevel(double level);
    // The application became active: push now.
    void becameActive();

    // The page's message, as the host received it from the top frame; the guard decides
    // whether it is dispatched at all.
    void receive(std::string_view text);

    // Ends the bridge: the page posts nothing more, nothing more is pushed.
    void dismantle();

    [[nodiscard]] PermissionFlags permissions() const;

    // The version text the page shows: the short version, and in the local-test build the
    // build stamp after " · ".
    // The names of every page action the bridge acts on, in its table's order.
    [[nodiscard]] static std::vector<std::string_view> actionNamesForTesting();

    [[nodiscard]] static std::string versionLabel();
    [[nodiscard]] static std::string versionLabel(const nlohmann::json& info, PackageChannel channel);

    // The state object as the next push would send it; builds it exactly as a push does,
    // one-shot fields included (tests and the page fixtures read it).
    [[nodiscard]] nlohmann::ordered_json buildState();

    [[nodiscard]] bool ready() const noexcept { return m_ready; }
    [[nodiscard]] bool stale() const noexcept { return m_stale; }
    [[nodiscard]] std::int64_t revision() const noexcept { return m_revision; }
    [[nodiscard]] const std::shared_ptr<AppModel>& model() const noexcept { return m_model; }

private:
    struct ActionEntry;
    static const std::vector<ActionEntry>& actionTable();

    Coordinator(std::shared_ptr<AppModel> model, std::shared_ptr<PageHost> host, CoordinatorOptions options);
    void start();
    // The coalesced push of the model's changes: at once, or while recording at the end
    // of the interval since the changes were last looked at.
    void flushState();
    // While recording: the whole state when anything but the recording keys changed since
    // the last one, else the recording keys that changed, on their channel.
    void sendRecordingChanges();
    // The recording keys the page lacks, when it shows them now; false when none went.
    bool deliverRecording();
    // The recording keys as the model has them now.
    [[nodiscard]] nlohmann::ordered_json recordingValues() const;
    void subscribeLevel();
    void levelChanged(float level);
    // Evaluates the level script when the page may get levels now; false when skipped.
    [[nodiscard]] bool deliverLevel(double level);
    [[nodiscard]] bool mainWindowShown() const;
    void visibilityChanged();
    void pollPermissions(const PermissionFlags& flags);
    void reportGrantedPermissions(const PermissionFlags& flags);
    void dispatch(const std::string& action, const nlohmann::json& body);
    // Runs `operation` in a task that holds this coordinator, then pushes.
    void runThenPush(std::function<Awaitable<void>()> operation);
    // A page message the bridge cannot act on: one error line naming the action and the
    // argument (never the page's values), nothing else.
    static void refuseArgument(std::string_view action, std::string_view argument);
    // Pushes `state`; from the main window's page only, then lets go of the own-page insert
    // it carried.
    void deliverState(const nlohmann::ordered_json& state);

    // Actions.
    void actionReady(const nlohmann::json& body);
    void actionCopy(const nlohmann::json& body);
    void actionDiag(const nlohmann::json& body);
    void actionRequestCode(const nlohmann::json& body);
    void actionLogin(const nlohmann::json& body);
    void actionLoginMode(const nlohmann::json& body);
    void actionUseResetCard(const nlohmann::json& body);
    void actionLogout(const nlohmann::json& body);
    void actionDeleteAccount(const nlohmann::json& body);
    void actionFeedback(const nlohmann::json& body);
    void actionStartVoice(const nlohmann::json& body);
    void actionFinishVoice(const nlohmann::json& body);
    void actionCancelVoice(const nlohmann::json& body);
    void actionRetryVoice(const nlohmann::json& body);
    void actionLookup(const nlohmann::json& body);
    void actionPracticePick(const nlohmann::json& body);
    void actionLookupWordAt(const nlohmann::json& body);
    void actionCloseLookup(const nlohmann::json& body);
    void actionLookupSize(const nlohmann::json& body);
    void actionLevelMeter(const nlohmann::json& body);
    void actionRecordingView(const nlohmann::json& body);
    void actionLookupScreenPermission(const nlohmann::json& body);
    void actionSpeak(const nlohmann::json& body);
    void actionPreferences(const nlohmann::json& body);
    void actionOnboardingPrivacy(const nlohmann::json& body);
    void actionOnboardingSkip(const nlohmann::json& body);
    void actionOnboardingSettle(const nlohmann::json& body);
    void actionRelaunch(const nlohmann::json& body);
    void actionPermission(const nlohmann::json& body);
    void actionVocabAdd(const nlohmann::json& body);
    void actionOpenVocabulary(const nlohmann::json& body);
    void actionVocabMastered(const nlohmann::json& body);
    void actionVocabRemove(const nlohmann::json& body);
    void actionVocabCopy(const nlohmann::json& body);
    void actionRefresh(const nlohmann::json& body);
    void actionRevokeDevice(const nlohmann::json& body);
    void actionPreviewCue(const nlohmann::json& body);
    void actionInstallUpdate(const nlohmann::json& body);
    void actionShortcutSet(const nlohmann::json& body);
    void actionShortcutReset(const nlohmann::json& body);
    void actionDictSearch(const nlohmann::json& body);
    void actionDictClose(const nlohmann::json& body);
    void actionDictAdd(const nlohmann::json& body);
    void actionTranslate(const nlohmann::json& body);

    // Login and preferences.
    [[nodiscard]] bool applyLoginIntent(const nlohmann::json& body);
    void applyPreferences(const nlohmann::json& body);
    void applyWords(const nlohmann::json& words);
    static Awaitable<void> loginTask(std::shared_ptr<Coordinator> self, Awaitable<void> signIn);

    // State object parts.
    void addUser(nlohmann::ordered_json& state) const;

    std::shared_ptr<AppModel> m_model;
    std::shared_ptr<PageHost> m_host;
    CoordinatorOptions m_options;

    bool m_ready = false;
    std::int64_t m_revision = 0;
    std::int64_t m_sentVocabularyVersion = -1;
    std::optional<bool> m_deletionResult;
    std::optional<bool> m_feedbackResult;
    // One push on the turn after the changes, when every value of the turn is assigned.
    CoalescedFlush m_statePush{m_model->uiExecutor(), [this] { flushState(); }};
    Task<void> m_stateWindow;
    // When the model's changes were last pushed or found to need no whole state.
    std::optional<Duration> m_lastPushAt;
    // The last whole state pushed, less its revision, the recording keys and the keys sent
    // only once (what a later state is compared with while recording); null before one.
    nlohmann::ordered_json m_settledState;
    // The recording keys as the page has them, from the last whole state or recording
    // message.
    nlohmann::ordered_json m_pageRecording = nlohmann::ordered_json::object();
    // The page's word on whether a view of the recording keys is on screen. None until the
    // loaded page says so.
    bool m_recordingViewShown = false;
    bool m_stale = false;
    bool m_dismantled = false;

    std::vector<Subscription> m_subscriptions;
    Task<void> m_permissionPoll;
    std::optional<PermissionFlags> m_lastPermissions;

    // The level channel: the latest value waiting for the end of the interval, and the
    // value the page shows (none once a state push may have reset its meter).
    Subscription m_levelSubscription;
    Task<void> m_levelWindow;
    std::optional<float> m_pendingLevel;
    std::optional<float> m_shownLevel;
    // The page's word on whether a meter is on screen: a level nobody sees would only keep
    // the web view rendering. None until the loaded page says so.
    bool m_meterShown = false;
};

} // namespace velmora::ApprovedInterface

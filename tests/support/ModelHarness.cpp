/*
 * Builds the application model over fakes that a test scripts and inspects, and takes it down
 * again in an order its coroutines survive. A test sets the public fields, calls make, then signs
 * in and answers the requests waiting on the shared transport by path. The executors handed to the
 * model here are the manual UI one, so its work moves on when the test drains that queue. Many of
 * the callbacks capture the harness itself, so the harness has to outlive its models.
 */
#include "support/ModelHarness.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "audio/NativeMicrophone.h"
#include "service/ConsumerAccountSnapshot.h"
#include "support/FakeVoiceAudioSource.h"

namespace velmora::testing {

PermissionProbes noPermissions()
{
    return PermissionProbes{.microphone = [] { return MicrophoneAccess::notAsked; },
        .accessibilityPermitted = [] { return false; },
        .screenPermitted = [] { return false; }};
}

// The clock gets a callback that drains the UI executor. The store is opened in the body, from a
// path inside `folder`, which is declared first and so already exists.
ModelHarness::ModelHarness() : clock{1'700'000'000'000, [this] { ui.runUntilIdle(); }}
{
    store.emplace(Preferences::open(preferencesFile()));
}

ModelHarness::~ModelHarness()
{
    // Requests a test left unanswered end here, so that no coroutine outlives the executor.
    ui.runUntilIdle();
    // A failed request can resume a coroutine that sends another, so the queue is drained after
    // each failure and the count is read afresh.
    while (transport->waiting() > 0) {
        transport->fail(TransportError::Kind::connectionLost);
        ui.runUntilIdle();
    }
    if (!m_background)
        return;
    // The models go while the socket threads still answer what they have in flight: a
    // model's connections must close before the threads' context does, and a completion
    // must never reach a UI executor that is gone.
    const auto released
        = [this] { return std::ranges::all_of(m_models, [](const auto& model) { return model.expired(); }); };
    // A false result is reported on stderr and teardown goes on, because an exception leaving a
    // destructor would end the whole test process.
    if (!ui.runUntil(released))
        std::fprintf(stderr, "ModelHarness: a model is still held at teardown; release it before the harness\n");
    m_background.reset();
    // What the stopped threads left behind (a cancelled task's frame) is destroyed on the
    // UI executor, while the fakes it may reach are still here.
    ui.runUntilIdle();
}

BackgroundExecutor& ModelHarness::background()
{
    // Made on first use, so tests without real connections start no extra threads and the
    // destructor can return early. The reference holds until teardown resets the optional.
    if (!m_background)
        m_background.emplace(2);
    return *m_background;
}

std::shared_ptr<AppModel> ModelHarness::make()
{
    AppModelServices services;
    services.ui = ui.executor();
    // Reads, vault work and speech calls share the UI executor, so they run in the test's own
    // thread, in an order it controls.
    services.dictionaryReads = ui.executor();
    services.vaultStrand = ui.executor();
    services.speechCalls = ui.executor();
    // One fake serves as both clocks, so monotonic and wall time move together.
    services.monotonic = &clock;
    services.wall = &clock;
    services.store = &*store;
    services.ownsPreferences = ownsPreferences;
    services.reachability = reachability;
    services.startReachability = [this] { ++reachabilityStarts; };
    services.serviceEndpoint = endpoint;
    services.keychain = keychain;
    // Whatever endpoint and bearer the model asks for, the client talks through the harness's
    // transport, where answerPath finds its requests.
    services.makeClient = [this](const boost::urls::url& url, std::optional<std::string> bearer) {
        return std::make_shared<ConsumerServiceClient>(url, std::move(bearer), transport);
    };
    services.environment = [this](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end())
            return std::nullopt;
        return found->second;
    };
    services.resources = resources;
    services.vocabularyBase = [this] { return std::optional{folder.path() / "data"}; };
    // The error callback is left unnamed and dropped, so neither microphone reports through it.
    // The flag is read when the model asks for a microphone, so a test may still change it after
    // make.
    services.makeMicrophone = [this](const std::string& device, std::function<void(std::exception_ptr)>) {
        microphoneDevice = device;
        if (useNativeMicrophone)
            return std::shared_ptr<VoiceAudioSource>{std::make_shared<NativeMicrophone>(
                ui.executor(), ui.executor(), audioCapture, microphonePermission, clock)};
        return std::shared_ptr<VoiceAudioSource>{std::make_shared<FakeVoiceAudioSource>()};
    };
    services.makeVoiceOverlay
        = [this](std::shared_ptr<VoiceCoordinator>, std::shared_ptr<VoiceAudioSource> microphone) {
              voiceOverlay = std::make_shared<FakeVoiceOverlay>(std::move(microphone));
              return voiceOverlay;
          };
    services.makeLookupOverlay = [this](std::weak_ptr<MouseLookup>) {
        lookupOverlay = std::make_shared<FakeLookupOverlay>();
        return lookupOverlay;
    };
    services.flashPanel = flashPanel;
    services.screens = screens;
    services.speechEngine = speech;
    services.clipboard = clipboard;
    services.loginItem = loginItemInUse ? loginItemInUse : loginItem;
    services.activation = activation;
    services.permissions = permissions;
    // With both pointers null the service is null as well, which is how a test builds a model
    // without a reader.
    services.mouseWords = reader ? reader : std::shared_ptr<MouseWordReading>{mouseWords};
    services.hotKeys = hotKeysInUse ? hotKeysInUse : std::shared_ptr<HotKeys>{hotKeys};
    services.inputMonitors = inputMonitorsInUse ? inputMonitorsInUse : std::shared_ptr<InputMonitors>{inputMonitors};
    services.keyInterception = keyInterception;
    services.microphones = microphonesInUse ? microphonesInUse : std::shared_ptr<MicrophoneDevices>{microphones};
    services.soundPlayer = soundPlayer;
    services.selectMicrophoneDevice = [this](const std::string& uid) { selectedMicrophones.push_back(uid); };
    // Without settings the update services keep their defaults. The relaunch callback notes the
    // path and claims success without starting anything.
    if (updateSettings) {
        services.packageDownloader = &packageDownloader;
        services.updateFiles = ui.executor();
        services.updateSettings = updateSettings;
        services.updateDownloadSite = updateDownloadSite;
        services.relaunch = [this](const std::filesystem::path& executable) {
            relaunched.push_back(executable);
            return true;
        };
        services.terminate = [this] { ++terminations; };
    }
    // The JSON is copied into the callback, so a later change to `installedInfo` does not reach
    // this model. The host name below is read through the harness at each call, so a later change
    // does.
    if (installedInfo)
        services.installedInfo = [info = *installedInfo] { return info; };
    services.hostName = [this] { return hostName; };
    // Text insertion, process id and time zone are assigned after this hook, so change those
    // through the harness fields: a value the hook gives them is overwritten.
    if (customize)
        customize(services);
    services.textInsertion = textInsertion;
    services.ownPid = ownPid;
    services.timeZone = timeZone;
    auto model = AppModel::create(std::move(services));
    // Kept as a weak pointer: the harness must not hold the model alive, and the destructor
    // watches these expire.
    m_models.push_back(model);
    return model;
}

void ModelHarness::signIn(AppModel& model, const std::string& account, bool syncWords)
{
    signIn(model, std::make_shared<ConsumerServiceClient>(endpoint, std::optional<std::string>{"token-1"}, transport),
        account, syncWords);
}

// Hands the account a ready snapshot, so no reply has to be scripted for the sign-in itself.
// Snapshot fields other than the id and phone mask keep their defaults.
void ModelHarness::signIn(
    AppModel& model, std::shared_ptr<ConsumerServiceClient> client, const std::string& account, bool syncWords)
{
    ConsumerAccountSnapshot snapshot;
    snapshot.account.id = account;
    snapshot.account.phoneMask = "138****0000";
    model.account().install(std::move(client), std::move(snapshot), true, syncWords);
}

nlohmann::json ModelHarness::snapshotJson(const std::string& account)
{
    // The numbers agree with each other: 50 free units less 10 charged leave 40 available. Voice
    // and lookup get the same figures.
    const nlohmann::json feature = {{"availableUnits", 40}, {"freeUnits", 50}, {"chargedDuringCycle", 10}};
    return {{"account", {{"id", account}, {"phoneMask", "138****8000"}, {"registeredAt", 1}, {"status", "active"}}},
        {"quota", {{"cycle", {{"expiresAt", 1'800'000'000}}}, {"voice", feature}, {"lookup", feature}}}};
}

void ModelHarness::answerPath(std::string_view path, int status, const std::string& body)
{
    // Drained first so that coroutines ready to run have sent their requests, and again after the
    // answer so that follow-up requests are waiting for the next call. The first exact path match
    // is answered; a query string is not part of the comparison.
    ui.runUntilIdle();
    for (std::size_t index = 0; index < transport->waiting(); ++index) {
        if (transport->waitingRequest(index).url.path() == path) {
            transport->answerAt(index, status, body);
            ui.runUntilIdle();
            return;
        }
    }
    throw std::logic_error{"no request for " + std::string{path} + " waits"};
}

void ModelHarness::answerRefresh(const RefreshReplies& replies)
{
    // Each call drains the queue on both sides, so this works even if one request is sent after
    // the reply to the one before.
    answerPath("/v1/me", 200, snapshotJson(replies.account).dump());
    answerPath("/v1/devices", 200, replies.devices.dump());
    answerPath("/v1/reset-cards", 200, replies.cards.dump());
    answerPath("/v1/service-info", 200, replies.serviceInfo.dump());
}

void ModelHarness::showEditor(ProcessId pid)
{
    // The front window and the activation state are separate fakes and must name the same pid, or
    // the model would see two different applications in front.
    frontWindow.bringToFront(pid, "Mousepad");
    activation->frontmost = pid;
    activation->active = false;
    fieldAccessibility.setFocus(pid, FocusedField{window(pid), field(pid)});
    fieldAccessibility.setField(window(pid),
        {.shape = {.role = FieldRole::other, .otherRole = "frame", .frame = ScreenRect{10, 20, 800, 600}}});
    fieldAccessibility.setField(field(pid),
        {.shape = {.role = FieldRole::multiLine, .frame = ScreenRect{20, 60, 780, 500}},
            .value = "",
            .selection = TextSelection{0, 0}});
}

AccessibleElement ModelHarness::window(ProcessId pid)
{
    return FakeFieldAccessibility::element(pid, "/window");
}

AccessibleElement ModelHarness::field(ProcessId pid)
{
    return FakeFieldAccessibility::element(pid, "/field");
}

} // namespace velmora::testing

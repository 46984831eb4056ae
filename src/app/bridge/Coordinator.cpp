#include "app/bridge/Coordinator.h"

#include <boost/asio/post.hpp>

#include "app/bridge/PageText.h"
#include "audio/NativeMicrophone.h"
#include "identity/ApplicationIdentity.h"
#include "runtime/Cancelled.h"
#include "support/Log.h"
#include "system/PageMessageGuard.h"

namespace velmora::ApprovedInterface {

namespace {

using Json = nlohmann::ordered_json;

constexpr auto asDuration(auto duration)
{
    return std::chrono::duration_cast<Duration>(duration);
}

// Keys a state carries only when they are news (the vocabulary after a change, the
// results of an account's deletion and of feedback): a state with one must go whole.
constexpr std::array<std::string_view, 3> kOnceKeys{"vocabulary", "accountDeletion", "feedbackResult"};

bool carriesOnceKey(const Json& state)
{
    for (const auto key : kOnceKeys)
        if (state.contains(key))
            return true;
    return false;
}

// What of a state only a whole state brings: all but its revision, the recording keys and
// the keys sent only once.
Json settledPart(const Json& state)
{
    auto settled = state;
    settled.erase("revision");
    for (const auto key : Coordinator::kRecordingKeys)
        settled.erase(std::string{key});
    for (const auto key : kOnceKeys)
        settled.erase(std::string{key});
    return settled;
}

} // namespace

std::shared_ptr<Coordinator> Coordinator::create(
    std::shared_ptr<AppModel> model, std::shared_ptr<PageHost> host, CoordinatorOptions options)
{
    auto coordinator
        = std::shared_ptr<Coordinator>{new Coordinator{std::move(model), std::move(host), std::move(options)}};
    coordinator->start();
    return coordinator;
}

Coordinator::Coordinator(std::shared_ptr<AppModel> model, std::shared_ptr<PageHost> host, CoordinatorOptions options)
    : m_model(std::move(model)), m_host(std::move(host)), m_options(std::move(options))
{
    // A step the caller left empty is the model's own.
    auto& steps = m_options.account;
    const auto owner = m_model;
    if (!steps.requestSMS)
        steps.requestSMS = [owner] { return owner->login().requestSMS(); };
    if (!steps.verifySMS)
        steps.verifySMS = [owner] { return owner->login().verifySMS(); };
    if (!steps.signOut)
        steps.signOut = [owner] { return owner->account().signOut(); };
    if (!steps.deleteAccount)
        steps.deleteAccount = [owner] { return owner->account().deleteAccount(); };
    if (!steps.refreshAccount)
        steps.refreshAccount = [owner] { return owner->account().refresh(); };
    if (!steps.useResetCard)
        steps.useResetCard = [owner] { return owner->account().useResetCard(); };
    if (!steps.sendFeedback)
        steps.sendFeedback = [owner](std::string category, std::string description) {
            return owner->account().sendFeedback(std::move(category), std::move(description));
        };
    if (!steps.revoke)
        steps.revoke = [owner](ConsumerDevice device) { return owner->account().revoke(std::move(device)); };
}

Coordinator::~Coordinator()
{
    m_permissionPoll.cancel();
    m_levelWindow.cancel();
    m_stateWindow.cancel();
}

void Coordinator::start()
{
    const std::weak_ptr<Coordinator> weak = weak_from_this();
    auto schedule = [weak] {
        if (const auto self = weak.lock())
            self->scheduleState();
    };
    m_subscriptions.push_back(m_model->changed().subscribe(schedule));
    m_subscriptions.push_back(m_model->voice()->changed().subscribe(schedule));
    m_subscriptions.push_back(m_model->lookup().changed().subscribe(schedule));
    subscribeLevel();

    m_host->setMessageHandler([weak](std::string text) {
        if (const auto self = weak.lock())
            self->receive(text);
    });
    m_host->setVisibilityHandler([weak] {
        if (const auto self = weak.lock())
            self->visibilityChanged();
    });

    // The permission poll: the first list is remembered (and reported), every later
    // change pushes.
    auto* clock = &m_model->monotonicClock();
    auto poll = [weak, clock]() -> Awaitable<void> {
        const auto period = asDuration(kPermissionPoll);
        for (;;) {
            co_await clock->sleep(period);
            const auto self = weak.lock();
            if (!self || self->m_dismantled)
                co_return;
            const auto flags = self->permissions();
            self->pollPermissions(flags);
        }
    };
    m_permissionPoll = Task<void>::spawnCallable(m_model->uiExecutor(), std::move(poll));
}

// MARK: pushes

void Coordinator::scheduleState()
{
    if (!m_dismantled)
        m_statePush.request();
}

void Coordinator::flushState()
{
    if (m_dismantled)
        return;
    // Leaving the recording (or anything outside one) goes at once.
    if (m_model->voice()->phase().get() != VoiceCoordinator::Phase::recording) {
        m_stateWindow.cancel();
        sendState();
        return;
    }
    if (m_stateWindow.isValid() && !m_stateWindow.isDone())
        return; // the interval's end pushes what changed meanwhile
    auto* clock = &m_model->monotonicClock();
    const auto interval = asDuration(kRecordingStateInterval);
    const auto since = m_lastPushAt ? clock->now() - *m_lastPushAt : interval;
    if (since >= interval) {
        sendRecordingChanges();
        return;
    }
    auto window = [weak = weak_from_this(), clock, wait = interval - since]() -> Awaitable<void> {
        co_await clock->sleep(wait);
        if (const auto self = weak.lock())
            self->sendRecordingChanges();
    };
    m_stateWindow = Task<void>::spawnCallable(m_model->uiExecutor(), std::move(window));
}

void Coordinator::sendRecordingChanges()
{
    if (!m_ready || m_dismantled)
        return;
    if (m_model->voice()->phase().get() != VoiceCoordinator::Phase::recording
        || (!m_host->lookupPanel() && !m_host->windowVisible())) {
        sendState();
        return;
    }
    // The running text changes with nearly every transcript: compared with the last whole
    // state, most of these states differ in the recording keys alone, and the page would
    // compile, read and render some kilobytes for each.
    const auto revision = m_revision;
    auto state = buildState();
    if (m_settledState.is_null() || carriesOnceKey(state) || settledPart(state) != m_settledState) {
        deliverState(state);
        return;
    }
    m_revision = revision; // this state never went
    m_lastPushAt = m_model->monotonicClock().now();
    (void)deliverRecording();
}

Json Coordinator::recordingValues() const
{
    const auto& voice = *m_model->voice();
    Json values;
    values["original"] = voice.original().get();
    values["seconds"] = voice.elapsedSeconds().get();
    return values;
}

bool Coordinator::deliverRecording()
{
    if (!m_ready || m_dismantled || !m_recordingViewShown || !mainWindowShown())
        return false;
    if (m_model->voice()->phase().get() != VoiceCoordinator::Phase::recording)
        return false; // outside a recording every change goes whole
    const auto values = recordingValues();
    Json changes = Json::object();
    for (auto value = values.begin(); value != values.end(); ++value) {
        const auto held = m_pageRecording.find(value.key());
        if (held == m_pageRecording.end() || *held != *value)
            changes[value.key()] = *value;
    }
    if (changes.empty())
        return false;
    m_host->evaluate(bridge::recordingScript(changes));
    m_pageRecording.update(changes);
    return true;
}

bool Coordinator::mainWindowShown() const
{
    return !m_host->lookupPanel() && m_host->windowVisible();
}

void Coordinator::sendState()
{
    if (!m_ready || m_dismantled)
        return;
    if (!m_host->lookupPanel() && !m_host->windowVisible()) {
        m_stale = true;
        return;
    }
    deliverState(buildState());
}

void Coordinator::deliverState(const nlohmann::ordered_json& state)
{
    if (m_host->lookupPanel())
        logHop(LogCategory::lookup, "Hop panel page told");
    m_host->evaluate(bridge::stateScript(state));
    m_lastPushAt = m_model->monotonicClock().now();
    m_settledState = settledPart(state);
    m_pageRecording = Json::object();
    for (const auto key : kRecordingKeys) {
        const std::string name{key};
        if (const auto value = state.find(name); value != state.end())
            m_pageRecording[name] = *value;
    }
    m_shownLevel.reset(); // the page may have reset its meter
    // The practice box is on the main window's page: only that page's push lets go of the
    // insert, so a panel push while the main window is hidden never takes it away.
    const auto insert = state.find("insertOwn");
    if (insert == state.end() || m_host->lookupPanel())
        return;
    Dictation::OwnPageInsert sent{
        .id = (*insert)["id"].get<std::string>(), .text = (*insert)["text"].get<std::string>()};
    asio::post(m_model->uiExecutor(), [weak = std::weak_ptr<AppModel>{m_model}, sent = std::move(sent)] {
        if (const auto model = weak.lock())
            model->dictation().ownPageInsertTaken(sent);
    });
}

void Coordinator::becameActive()
{
    asio::post(m_model->uiExecutor(), [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->sendState();
    });
}

void Coordinator::visibilityChanged()
{
    asio::post(m_model->uiExecutor(), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (self && self->m_stale && self->mainWindowShown())
            self->sendState();
    });
}

void Coordinator::dismantle()
{
    if (m_dismantled)
        return;
    m_dismantled = true;
    m_subscriptions.clear();
    m_levelSubscription.reset();
    m_permissionPoll.cancel();
    m_levelWindow.cancel();
    m_stateWindow.cancel();
    m_host->dismantle();
}

// MARK: level

void Coordinator::subscribeLevel()
{
    const auto microphone = std::dynamic_pointer_cast<NativeMicrophone>(m_model->nativeMicrophone());
    if (!microphone)
        return;
    m_levelSubscription = microphone->level().subscribe([weak = weak_from_this()](const float& level) {
        if (const auto self = weak.lock())
            self->levelChanged(level);
    });
}

void Coordinator::levelChanged(float level)
{
    if (m_dismantled)
        return;
    if (m_levelWindow.isValid() && !m_levelWindow.isDone()) {
        m_pendingLevel = level; // the latest of the interval goes out at its end
        return;
    }
    // The level the page already shows is no news (silence repeats 0 with every buffer).
    if (m_shownLevel == level)
        return;
    // The first level after a quiet spell goes out at once; the interval starts with it.
    if (!deliverLevel(level))
        return;
    auto* clock = &m_model->monotonicClock();
    auto window = [weak = weak_from_this(), clock]() -> Awaitable<void> {
        const auto interval = asDuration(kLevelInterval);
        for (;;) {
            co_await clock->sleep(interval);
            const auto self = weak.lock();
            if (!self || !self->m_pendingLevel)
                co_return;
            const auto pending = *std::exchange(self->m_pendingLevel, std::nullopt);
            // An interval that ends on the level already shown sends nothing, and closes;
            // so does one whose level may not go (the meter left the screen).
            if (self->m_shownLevel == pending || !self->deliverLevel(pending))
                co_return;
        }
    };
    m_levelWindow = Task<void>::spawnCallable(m_model->uiExecutor(), std::move(window));
}

void Coordinator::sendLevel(double level)
{
    (void)deliverLevel(level);
}

bool Coordinator::deliverLevel(double level)
{
    if (!m_ready || m_dismantled)
        return false;
    if (m_model->voice()->phase().get() != VoiceCoordinator::Phase::recording) {
        m_shownLevel.reset(); // the page leaves its meter at rest outside a recording
        return false;
    }
    if (!mainWindowShown() || !m_meterShown) {
        m_shownLevel.reset();
        return false;
    }
    m_host->evaluate(bridge::levelScript(level));
    m_shownLevel = static_cast<float>(level);
    return true;
}

// MARK: permissions

PermissionFlags Coordinator::permissions() const
{
    const auto& probes = m_model->permissionProbes();
    const auto microphone = probes.microphone ? probes.microphone() : MicrophoneAccess::granted;
    const bool screen = probes.screenPermitted && probes.screenPermitted();
    bool switchOn = screen;
    if (!screen) {
        const auto* standard = m_model->standardPreferences();
        const bool asked = standard && standard->boolean(kScreenPermissionAskedKey).value_or(false);
        switchOn = asked && m_options.permissions.screenSwitchOn && m_options.permissions.screenSwitchOn();
    }
    return PermissionFlags{
        microphone == MicrophoneAccess::granted,
        microphone == MicrophoneAccess::denied,
        probes.accessibilityPermitted && probes.accessibilityPermitted(),
        screen,
        switchOn,
    };
}

void Coordinator::pollPermissions(const PermissionFlags& flags)
{
    if (m_lastPermissions == flags)
        return;
    const bool first = !m_lastPermissions.has_value();
    m_lastPermissions = flags;
    if (!first)
        sendState();
    reportGrantedPermissions(flags);
}

void Coordinator::reportGrantedPermissions(const PermissionFlags& flags)
{
    // Only the main window's page reports onboarding steps.
    if (m_host->lookupPanel() || m_host->uri().empty())
        return;
    if (flags[0])
        m_model->reportOnboarding(ConsumerOnboardingStep::microphoneGranted);
    if (flags[2])
        m_model->reportOnboarding(ConsumerOnboardingStep::accessibilityGranted);
    if (flags[3])
        m_model->reportOnboarding(ConsumerOnboardingStep::screenGranted);
}

// MARK: version

std::string Coordinator::versionLabel(const nlohmann::json& info, PackageChannel channel)
{
    const auto text = [&info](const char* key) -> std::string {
        const auto found = info.find(key);
        return found != info.end() && found->is_string() ? found->get<std::string>() : std::string{};
    };
    auto version = text("version");
    if (channel == PackageChannel::localTest) {
        if (const auto stamp = text("VelmoraBuildStamp"); !stamp.empty())
            version += " · " + stamp;
    }
    return version;
}

std::string Coordinator::versionLabel()
{
    return versionLabel(ApplicationIdentity::info(), ApplicationIdentity::channel());
}

} // namespace velmora::ApprovedInterface

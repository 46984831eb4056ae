// The page's actions: the guard, the one table of names, and each action's handling.

#include "app/bridge/Coordinator.h"

#include <algorithm>
#include <climits>

#include "app/bridge/PageArguments.h"
#include "app/bridge/PageText.h"
#include "runtime/Cancelled.h"
#include "support/Log.h"
#include "system/PageMessageGuard.h"

namespace velmora::ApprovedInterface {

using bridge::boolArgument;
using bridge::doubleArgument;
using bridge::intArgument;
using bridge::stringArgument;

struct Coordinator::ActionEntry {
    std::string_view name;
    void (Coordinator::*run)(const nlohmann::json& body);
};

const std::vector<Coordinator::ActionEntry>& Coordinator::actionTable()
{
    // Compared in this order; the first equal name wins.
    static const std::vector<ActionEntry> table{
        {"ready", &Coordinator::actionReady},
        {"copy", &Coordinator::actionCopy},
        {"diag", &Coordinator::actionDiag},
        {"requestCode", &Coordinator::actionRequestCode},
        {"login", &Coordinator::actionLogin},
        {"loginMode", &Coordinator::actionLoginMode},
        {"useResetCard", &Coordinator::actionUseResetCard},
        {"logout", &Coordinator::actionLogout},
        {"deleteAccount", &Coordinator::actionDeleteAccount},
        {"feedback", &Coordinator::actionFeedback},
        {"finishVoice", &Coordinator::actionFinishVoice},
        {"cancelVoice", &Coordinator::actionCancelVoice},
        {"speak", &Coordinator::actionSpeak},
        {"preferences", &Coordinator::actionPreferences},
        {"onboardingPrivacy", &Coordinator::actionOnboardingPrivacy},
        {"onboardingSkip", &Coordinator::actionOnboardingSkip},
        {"onboardingSettle", &Coordinator::actionOnboardingSettle},
        {"relaunch", &Coordinator::actionRelaunch},
        {"permission", &Coordinator::actionPermission},
        {"vocabAdd", &Coordinator::actionVocabAdd},
        {"openVocabulary", &Coordinator::actionOpenVocabulary},
        {"vocabMastered", &Coordinator::actionVocabMastered},
        {"vocabRemove", &Coordinator::actionVocabRemove},
        {"vocabCopy", &Coordinator::actionVocabCopy},
        {"refresh", &Coordinator::actionRefresh},
        {"revokeDevice", &Coordinator::actionRevokeDevice},
        {"openUpdate", &Coordinator::actionInstallUpdate},
        {"installUpdate", &Coordinator::actionInstallUpdate},
        {"previewCue", &Coordinator::actionPreviewCue},
        {"shortcutSet", &Coordinator::actionShortcutSet},
        {"shortcutReset", &Coordinator::actionShortcutReset},
    };
    return table;
}

const std::vector<std::string_view>& Coordinator::unavailableActions()
{
    static const std::vector<std::string_view> names{
        "startVoice",
        "retryVoice",
        "lookup",
        "practicePick",
        "lookupWordAt",
        "closeLookup",
        "lookupSize",
        "lookupScreenPermission",
        "dictSearch",
        "dictClose",
        "dictAdd",
        "translate",
    };
    return names;
}

void Coordinator::refuseUnavailable(std::string_view action)
{
    logError(LogCategory::ui, "The page's action " + std::string{action} + " reaches nothing in this build");
}

void Coordinator::receive(std::string_view text)
{
    if (m_dismantled)
        return;
    auto body = acceptPageMessage(m_host->uri(), text);
    if (!body)
        return;
    const auto action = (*body)["action"].get<std::string>();
    dispatch(action, *body);
}

void Coordinator::dispatch(const std::string& action, const nlohmann::json& body)
{
    for (const auto& entry : actionTable()) {
        if (entry.name == action) {
            (this->*entry.run)(body);
            return;
        }
    }
    const auto& unavailable = unavailableActions();
    if (std::find(unavailable.begin(), unavailable.end(), action) != unavailable.end())
        refuseUnavailable(action);
    // Any other name is not one of the page's actions: ignored.
}

void Coordinator::runThenPush(std::function<Awaitable<void>()> operation)
{
    auto run = [self = shared_from_this(), operation = std::move(operation)]() -> Awaitable<void> {
        try {
            co_await operation();
        } catch (const Cancelled&) {
            co_return;
        } catch (const std::exception&) {
            // The operation reports its own failure in the model's notices.
        }
        self->sendState();
    };
    (void)Task<void>::spawnCallable(m_model->uiExecutor(), std::move(run));
}

// MARK: actions

void Coordinator::actionReady(const nlohmann::json&)
{
    m_ready = true;
    m_sentVocabularyVersion = -1;
    sendState();
}

void Coordinator::actionCopy(const nlohmann::json& body)
{
    if (const auto text = stringArgument(body, "text", 20000))
        m_model->copy(*text);
}

void Coordinator::actionDiag(const nlohmann::json& body)
{
    const auto event = stringArgument(body, "event", 40);
    const auto target = stringArgument(body, "target", 60);
    if (!event || !target)
        return;
    logDefault(LogCategory::ui, bridge::logSafePageText(*event) + " on " + bridge::logSafePageText(*target));
}

void Coordinator::actionUseResetCard(const nlohmann::json&)
{
    if (!m_options.account.useResetCard)
        return refuseUnavailable("useResetCard");
    runThenPush(m_options.account.useResetCard);
}

void Coordinator::actionLogout(const nlohmann::json&)
{
    if (!m_options.account.signOut)
        return refuseUnavailable("logout");
    runThenPush(m_options.account.signOut);
}

void Coordinator::actionDeleteAccount(const nlohmann::json&)
{
    if (!m_options.account.deleteAccount)
        return refuseUnavailable("deleteAccount");
    auto run = [self = shared_from_this()]() -> Awaitable<void> {
        const auto remove = self->m_options.account.deleteAccount;
        bool deleted = false;
        try {
            deleted = co_await remove();
        } catch (const Cancelled&) {
            co_return;
        } catch (const std::exception&) {
            deleted = false;
        }
        self->m_deletionResult = deleted;
        self->sendState();
    };
    (void)Task<void>::spawnCallable(m_model->uiExecutor(), std::move(run));
}

void Coordinator::actionFeedback(const nlohmann::json& body)
{
    const auto category = stringArgument(body, "category");
    const auto description = stringArgument(body, "description");
    if (!category || !description)
        return;
    const auto trimmed = bridge::feedbackDescription(*description);
    if (!trimmed) {
        m_feedbackResult = false;
        sendState();
        return;
    }
    if (!m_options.account.sendFeedback)
        return refuseUnavailable("feedback");
    auto run = [self = shared_from_this(), category = *category, text = *trimmed]() -> Awaitable<void> {
        const auto send = self->m_options.account.sendFeedback;
        bool sent = false;
        try {
            sent = co_await send(category, text);
        } catch (const Cancelled&) {
            co_return;
        } catch (const std::exception&) {
            sent = false;
        }
        self->m_feedbackResult = sent;
        self->sendState();
    };
    (void)Task<void>::spawnCallable(m_model->uiExecutor(), std::move(run));
}

void Coordinator::actionFinishVoice(const nlohmann::json&)
{
    m_model->voice()->finish();
}

void Coordinator::actionCancelVoice(const nlohmann::json&)
{
    m_model->voice()->cancel(VoiceCoordinator::Force::no);
}

void Coordinator::actionSpeak(const nlohmann::json& body)
{
    const auto text = stringArgument(body, "text", 2000);
    if (!text)
        return;
    const auto part = text->find(' ') != std::string::npos ? LookupSpeech::Part::sentence : LookupSpeech::Part::word;
    m_model->speech()->toggle(part, *text);
}

void Coordinator::actionOnboardingPrivacy(const nlohmann::json&)
{
    m_model->acknowledgeOnboardingPrivacy();
}

void Coordinator::actionOnboardingSkip(const nlohmann::json& body)
{
    if (const auto key = stringArgument(body, "key"))
        m_model->skipOnboardingPermission(*key);
}

void Coordinator::actionOnboardingSettle(const nlohmann::json&)
{
    m_model->settleOnboardingPermissions();
}

void Coordinator::actionRelaunch(const nlohmann::json&)
{
    if (m_options.relaunch)
        m_options.relaunch();
}

void Coordinator::actionPermission(const nlohmann::json& body)
{
    const auto key = stringArgument(body, "key");
    if (!key)
        return;
    const auto& probes = m_model->permissionProbes();
    const auto& requests = m_options.permissions;
    if (*key == "micPermission" && requests.microphone && probes.microphoneLabel
        && probes.microphoneLabel() == "尚未申请") {
        auto ask = requests.microphone;
        runThenPush([ask]() -> Awaitable<void> { (void)co_await ask(); });
        return;
    }
    SettingsPane pane{};
    if (*key == "micPermission")
        pane = SettingsPane::microphone;
    else if (*key == "axPermission")
        pane = SettingsPane::accessibility;
    else if (*key == "screenPermission")
        pane = SettingsPane::screenCapture;
    else
        return;
    if (pane == SettingsPane::accessibility && requests.accessibility)
        requests.accessibility();
    if (pane == SettingsPane::screenCapture && !(probes.screenPermitted && probes.screenPermitted())) {
        auto* standard = m_model->standardPreferences();
        const bool asked = standard && standard->boolean(kScreenPermissionAskedKey).value_or(false);
        if (standard)
            standard->set(kScreenPermissionAskedKey, true);
        if (requests.screen)
            requests.screen();
        if (!asked) {
            // The first request only shows the desktop's own question.
            sendState();
            return;
        }
    }
    if (m_options.settings)
        (void)m_options.settings->open(pane);
}

void Coordinator::actionVocabAdd(const nlohmann::json&)
{
    m_model->addLookupToVocabulary();
}

void Coordinator::actionOpenVocabulary(const nlohmann::json&)
{
    m_model->openVocabulary();
}

void Coordinator::actionVocabMastered(const nlohmann::json& body)
{
    const auto id = stringArgument(body, "id", 100);
    const auto mastered = boolArgument(body, "mastered");
    if (id && mastered)
        m_model->setVocabularyMastered(*id, *mastered);
}

void Coordinator::actionVocabRemove(const nlohmann::json& body)
{
    if (const auto id = stringArgument(body, "id", 100))
        m_model->removeVocabulary(*id);
}

void Coordinator::actionVocabCopy(const nlohmann::json&)
{
    m_model->copyVocabulary();
}

void Coordinator::actionInstallUpdate(const nlohmann::json&)
{
    m_model->installUpdate();
}

void Coordinator::actionPreviewCue(const nlohmann::json& body)
{
    const auto style = stringArgument(body, "style");
    const auto volume = intArgument(body, "volume");
    if (style && volume && *volume >= INT_MIN && *volume <= INT_MAX)
        m_model->previewRecordingCue(*style, static_cast<int>(*volume));
}

void Coordinator::actionShortcutSet(const nlohmann::json& body)
{
    const auto name = stringArgument(body, "target");
    const auto target = name ? shortcutTarget(*name) : std::nullopt;
    const auto code = stringArgument(body, "code", 20);
    if (!target || !code)
        return;
    const auto flag = [&body](std::string_view key) { return boolArgument(body, key).value_or(false); };
    const HeldModifiers held{
        .control = flag("control"), .option = flag("option"), .shift = flag("shift"), .command = flag("command")};
    m_model->setShortcut(*target, *code, held, flag("modifierOnly"));
}

void Coordinator::actionShortcutReset(const nlohmann::json& body)
{
    const auto name = stringArgument(body, "target");
    if (const auto target = name ? shortcutTarget(*name) : std::nullopt)
        m_model->resetShortcut(*target);
}

void Coordinator::actionRefresh(const nlohmann::json&)
{
    if (!m_options.account.refreshAccount)
        return refuseUnavailable("refresh");
    runThenPush(m_options.account.refreshAccount);
}

void Coordinator::actionRevokeDevice(const nlohmann::json& body)
{
    const auto id = stringArgument(body, "id", 128);
    if (!id)
        return;
    const auto& devices = m_model->devices.get();
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& device) { return device.id == *id; });
    if (found == devices.end())
        return;
    if (!m_options.account.revoke)
        return refuseUnavailable("revokeDevice");
    // The device as listed now: a list refreshed meanwhile does not change which one goes.
    auto revoke = m_options.account.revoke;
    runThenPush([revoke, device = *found]() -> Awaitable<void> { co_await revoke(device); });
}

} // namespace velmora::ApprovedInterface

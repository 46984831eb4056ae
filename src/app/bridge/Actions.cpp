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

// One row of the table. The handlers share one signature so that a single member pointer type fits
// them all, which is why actions without arguments still take the body. The name is a view, so it
// must refer to text that outlives the table, as the literals below do.
struct Coordinator::ActionEntry {
    std::string_view name;
    void (Coordinator::*run)(const nlohmann::json& body);
};

// Built once, on the first call, and handed out by reference. A new action needs a row here, or
// dispatch() logs it as unknown. The names openUpdate and installUpdate lead to the same handler.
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
        {"startVoice", &Coordinator::actionStartVoice},
        {"finishVoice", &Coordinator::actionFinishVoice},
        {"cancelVoice", &Coordinator::actionCancelVoice},
        {"retryVoice", &Coordinator::actionRetryVoice},
        {"lookup", &Coordinator::actionLookup},
        {"practicePick", &Coordinator::actionPracticePick},
        {"lookupWordAt", &Coordinator::actionLookupWordAt},
        {"closeLookup", &Coordinator::actionCloseLookup},
        {"lookupSize", &Coordinator::actionLookupSize},
        {"levelMeter", &Coordinator::actionLevelMeter},
        {"recordingView", &Coordinator::actionRecordingView},
        {"lookupScreenPermission", &Coordinator::actionLookupScreenPermission},
        {"openUpdate", &Coordinator::actionInstallUpdate},
        {"installUpdate", &Coordinator::actionInstallUpdate},
        {"speak", &Coordinator::actionSpeak},
        {"preferences", &Coordinator::actionPreferences},
        {"onboardingPrivacy", &Coordinator::actionOnboardingPrivacy},
        {"onboardingSkip", &Coordinator::actionOnboardingSkip},
        {"onboardingSettle", &Coordinator::actionOnboardingSettle},
        {"relaunch", &Coordinator::actionRelaunch},
        {"permission", &Coordinator::actionPermission},
        {"vocabAdd", &Coordinator::actionVocabAdd},
        {"openVocabulary", &Coordinator::actionOpenVocabulary},
        {"previewCue", &Coordinator::actionPreviewCue},
        {"vocabMastered", &Coordinator::actionVocabMastered},
        {"vocabRemove", &Coordinator::actionVocabRemove},
        {"vocabCopy", &Coordinator::actionVocabCopy},
        {"shortcutSet", &Coordinator::actionShortcutSet},
        {"shortcutReset", &Coordinator::actionShortcutReset},
        {"dictSearch", &Coordinator::actionDictSearch},
        {"dictClose", &Coordinator::actionDictClose},
        {"dictAdd", &Coordinator::actionDictAdd},
        {"translate", &Coordinator::actionTranslate},
        {"refresh", &Coordinator::actionRefresh},
        {"revokeDevice", &Coordinator::actionRevokeDevice},
    };
    return table;
}

// The returned views point at the table's string literals, so they stay valid after the call.
std::vector<std::string_view> Coordinator::actionNamesForTesting()
{
    std::vector<std::string_view> names;
    for (const auto& entry : actionTable())
        names.push_back(entry.name);
    return names;
}

// Returns nothing, which lets a handler log and leave in one statement with "return
// refuseArgument(...)". Handlers with two required arguments name the first one that failed, so if
// both are missing the log mentions just one.
void Coordinator::refuseArgument(std::string_view action, std::string_view argument)
{
    // The names are the bridge's own; the page's values never reach the log.
    logError(LogCategory::ui,
        "The page's action " + std::string{action} + " was refused: \"" + std::string{argument}
            + "\" is missing, of another type or beyond its limit");
}

// The way in for page messages: the guard turns the text into a body or nothing, the action's name
// is taken out, and dispatch() picks the handler. The body lives in this call, so a handler that
// starts a coroutine must copy what it needs.
void Coordinator::receive(std::string_view text)
{
    // Checked first, so a message arriving after dismantling reaches neither the host nor the
    // model.
    if (m_dismantled)
        return;
    // The host's address is asked for at each message, so the guard judges the page as it is now
    // and not as it was at loading.
    auto body = acceptPageMessage(m_host->uri(), text);
    if (!body)
        return;
    // This throws unless the action is a string, so it relies on acceptPageMessage() to let
    // through no other body.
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
    // Not one of the page's actions: nothing happens, but a page that sends it has a fault.
    logError(LogCategory::ui, "The page sent an unknown action " + bridge::logSafePageText(action));
}

// For operations whose result the page sees through the pushed state. It returns at once; the
// operation runs on the UI executor, and the state is sent after it ends, whether it succeeded or
// failed. A cancelled operation sends nothing.
void Coordinator::runThenPush(std::function<Awaitable<void>()> operation)
{
    // Holding self keeps the coordinator alive while the operation is suspended, so sendState()
    // below still has an object to run on.
    auto run = [self = shared_from_this(), operation = std::move(operation)]() -> Awaitable<void> {
        try {
            co_await operation();
        } catch (const Cancelled&) {
            // Leaves before the push; the general handler below would fall through to it.
            co_return;
        } catch (const std::exception&) {
            // The operation reports its own failure in the model's notices.
        }
        self->sendState();
    };
    (void)Task<void>::spawnCallable(m_model->uiExecutor(), std::move(run));
}

// MARK: actions

namespace {

// An Int argument the model takes as an int: beyond its range reads as missing.
std::optional<int> intWithinInt(const nlohmann::json& body, std::string_view key)
{
    // The check is made on the value as read, before it is narrowed. With a 32-bit int, 2147483647
    // passes and 2147483648 reads as missing, instead of wrapping to a negative number.
    const auto value = intArgument(body, key);
    if (!value || *value < INT_MIN || *value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

// Starts over for a page that has just loaded: what was remembered about the previous page is
// dropped first, then the state is sent, and last the optional pageReady callback runs. The resets
// must come before sendState(), or the push would be made against what an earlier page had
// received.
void Coordinator::actionReady(const nlohmann::json&)
{
    m_ready = true;
    m_sentVocabularyVersion = -1;
    m_meterShown = false; // a page just loaded shows no meter until it says so
    m_recordingViewShown = false; // nor the recording
    m_settledState = nullptr; // and has no state yet
    m_pageRecording = nlohmann::ordered_json::object();
    sendState();
    if (m_options.pageReady)
        m_options.pageReady();
}

void Coordinator::actionCopy(const nlohmann::json& body)
{
    const auto text = stringArgument(body, "text", 20000);
    if (!text)
        return refuseArgument("copy", "text");
    m_model->copy(*text);
}

void Coordinator::actionDiag(const nlohmann::json& body)
{
    const auto event = stringArgument(body, "event", 40);
    const auto target = stringArgument(body, "target", 60);
    // The event is looked at first: with both missing the log names "event", and "target" is named
    // when the event was usable.
    if (!event || !target)
        return refuseArgument("diag", event ? "target" : "event");
    // What the page painted is a timing mark, not news.
    if (*event == "painted") {
        logHop(LogCategory::ui, "Hop page painted " + bridge::logSafePageText(*target));
        if (m_options.pagePainted)
            m_options.pagePainted();
        // A paint mark ends here, so it does not also appear in the default log below.
        return;
    }
    logDefault(LogCategory::ui, bridge::logSafePageText(*event) + " on " + bridge::logSafePageText(*target));
}

void Coordinator::actionUseResetCard(const nlohmann::json&)
{
    runThenPush(m_options.account.useResetCard);
}

void Coordinator::actionLogout(const nlohmann::json&)
{
    runThenPush(m_options.account.signOut);
}

// Has its own coroutine instead of using runThenPush(), which takes an operation without a result
// and so could not pass on whether the account was deleted.
void Coordinator::actionDeleteAccount(const nlohmann::json&)
{
    auto run = [self = shared_from_this()]() -> Awaitable<void> {
        // The local copy lives in the coroutine's frame, so the callable stays alive until the
        // await is over.
        const auto remove = self->m_options.account.deleteAccount;
        bool deleted = false;
        try {
            deleted = co_await remove();
        } catch (const Cancelled&) {
            // A cancelled deletion leaves the earlier m_deletionResult as it was and pushes
            // nothing.
            co_return;
        } catch (const std::exception&) {
            // A throw and an operation that answers false look the same to the page.
            deleted = false;
        }
        // Stored before the push, so that sendState() already finds the new result.
        self->m_deletionResult = deleted;
        self->sendState();
    };
    (void)Task<void>::spawnCallable(m_model->uiExecutor(), std::move(run));
}

// Ends in one of three ways: a missing argument is logged without an answer to the page, a
// description that feedbackDescription() turns down is answered with false at once, and anything
// else is sent and answered when the sending ends.
void Coordinator::actionFeedback(const nlohmann::json& body)
{
    const auto category = stringArgument(body, "category");
    const auto description = stringArgument(body, "description");
    if (!category || !description)
        return refuseArgument("feedback", category ? "description" : "category");
    const auto trimmed = bridge::feedbackDescription(*description);
    if (!trimmed) {
        m_feedbackResult = false;
        sendState();
        return;
    }
    // Category and text are captured by value, because the body may be gone by the time the
    // coroutine runs.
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

void Coordinator::actionStartVoice(const nlohmann::json&)
{
    // The demo account records nothing from the page's button; its practice area offers
    // the fixed samples instead.
    if (m_model->login().demoMode().get())
        return;
    // Reached when the login is not in demo mode; the flag is read at each press, so a change of
    // account takes effect with the next one.
    m_model->dictation().startVoice();
}

void Coordinator::actionFinishVoice(const nlohmann::json&)
{
    m_model->voice()->finish();
}

void Coordinator::actionCancelVoice(const nlohmann::json&)
{
    m_model->voice()->cancel(VoiceCoordinator::Force::no);
}

void Coordinator::actionRetryVoice(const nlohmann::json&)
{
    m_model->dictation().startVoice();
}

void Coordinator::actionLookup(const nlohmann::json& body)
{
    const auto word = stringArgument(body, "word", 100);
    const auto sentence = stringArgument(body, "sentence", 2000);
    if (!word || !sentence)
        return refuseArgument("lookup", word ? "sentence" : "word");
    m_model->mouseLookup().query(*word, *sentence, -1);
}

// The id is required, since both ways of ending a pick need it to say which one is meant. The
// other arguments are optional here: lacking one is a miss and not a refusal.
void Coordinator::actionPracticePick(const nlohmann::json& body)
{
    const auto id = stringArgument(body, "id");
    if (!id)
        return refuseArgument("practicePick", "id");
    const auto word = stringArgument(body, "word", 100);
    const auto sentence = stringArgument(body, "sentence", 2000);
    const auto index = intWithinInt(body, "index");
    // Word, sentence and index are tested for presence, and the word also for content. An index of
    // 0 and an empty sentence therefore still make a pick, while an empty word goes to
    // practiceMiss().
    if (word && !word->empty() && sentence && index) {
        m_model->mouseLookup().practicePick(*id, *word, *sentence, *index);
        return;
    }
    // The pending pick always ends: the page found no usable word.
    m_model->mouseLookup().practiceMiss(*id);
}

void Coordinator::actionLookupWordAt(const nlohmann::json& body)
{
    const auto text = stringArgument(body, "text");
    const auto index = intArgument(body, "index");
    if (!text || !index)
        return refuseArgument("lookupWordAt", text ? "index" : "text");
    m_model->mouseLookup().lookupWordInShown(*text, *index);
}

void Coordinator::actionCloseLookup(const nlohmann::json&)
{
    m_model->mouseLookup().close();
}

void Coordinator::actionLookupSize(const nlohmann::json& body)
{
    const auto height = doubleArgument(body, "height");
    if (!height)
        return refuseArgument("lookupSize", "height");
    m_model->mouseLookup().panelReport(*height);
}

void Coordinator::actionLevelMeter(const nlohmann::json& body)
{
    const auto shown = boolArgument(body, "shown");
    if (!shown)
        return refuseArgument("levelMeter", "shown");
    // Only the change from hidden to shown resets the level. A page that reports shown twice in a
    // row keeps it, and hiding followed by showing resets it again. The old flag is needed for
    // this, so it is overwritten afterwards.
    if (*shown && !m_meterShown)
        m_shownLevel.reset(); // the meter now on screen shows whatever it last got
    m_meterShown = *shown;
}

void Coordinator::actionRecordingView(const nlohmann::json& body)
{
    const auto shown = boolArgument(body, "shown");
    if (!shown)
        return refuseArgument("recordingView", "shown");
    // Stored before deliverRecording() runs, so that the call already sees the view as shown.
    m_recordingViewShown = *shown;
    // What changed while it was away goes at once.
    if (*shown)
        (void)deliverRecording();
}

void Coordinator::actionLookupScreenPermission(const nlohmann::json&)
{
    m_model->mouseLookup().requestScreenPermission();
}

void Coordinator::actionSpeak(const nlohmann::json& body)
{
    const auto text = stringArgument(body, "text", 2000);
    if (!text)
        return refuseArgument("speak", "text");
    // A single space makes the text a sentence: "river" is spoken as a word, "take off" as a
    // sentence. A text without spaces counts as a word whatever its length.
    const auto part = text->find(' ') != std::string::npos ? LookupSpeech::Part::sentence : LookupSpeech::Part::word;
    m_model->speech()->toggle(part, *text);
}

void Coordinator::actionOnboardingPrivacy(const nlohmann::json&)
{
    m_model->acknowledgeOnboardingPrivacy();
}

void Coordinator::actionOnboardingSkip(const nlohmann::json& body)
{
    const auto key = stringArgument(body, "key");
    if (!key)
        return refuseArgument("onboardingSkip", "key");
    m_model->skipOnboardingPermission(*key);
}

void Coordinator::actionOnboardingSettle(const nlohmann::json&)
{
    m_model->settleOnboardingPermissions();
}

void Coordinator::actionRelaunch(const nlohmann::json&)
{
    // The callback is optional; without one the request does nothing.
    if (m_options.relaunch)
        m_options.relaunch();
}

// Chooses between asking for a permission and opening its settings pane. The microphone is asked
// for directly while that question is still open. Accessibility is requested and its pane opened
// as well. The screen gets its request the first time and the pane too on later tries. A key
// outside these three is refused.
void Coordinator::actionPermission(const nlohmann::json& body)
{
    const auto key = stringArgument(body, "key");
    if (!key)
        return refuseArgument("permission", "key");
    const auto& probes = m_model->permissionProbes();
    const auto& requests = m_options.permissions;
    // If the question was already answered, or the probe or request is not set, this falls through
    // to the microphone's settings pane.
    if (*key == "micPermission" && requests.microphone && probes.microphone
        && probes.microphone() == MicrophoneAccess::notAsked) {
        auto ask = requests.microphone;
        // The answer itself is dropped; runThenPush() sends the state once the question is over.
        runThenPush([ask]() -> Awaitable<void> { (void)co_await ask(); });
        return;
    }
    // The initial value is never used: each branch below sets the pane or returns.
    SettingsPane pane{};
    if (*key == "micPermission")
        pane = SettingsPane::microphone;
    else if (*key == "axPermission")
        pane = SettingsPane::accessibility;
    else if (*key == "screenPermission")
        pane = SettingsPane::screenCapture;
    else
        return refuseArgument("permission", "key");
    // Does not return, so the accessibility pane opens below after the request.
    if (pane == SettingsPane::accessibility && requests.accessibility)
        requests.accessibility();
    // Without a probe the screen counts as not permitted. Once it is permitted, this block is
    // skipped and the pane opens directly.
    if (pane == SettingsPane::screenCapture && !(probes.screenPermitted && probes.screenPermitted())) {
        auto* standard = m_model->standardPreferences();
        // Read before the flag is set just below; the other way round, the first request would
        // already look like a repeat. Without a preference store this is false each time, so every
        // try is treated as the first.
        const bool asked = standard && standard->boolean(kScreenPermissionAskedKey).value_or(false);
        if (standard)
            standard->set(kScreenPermissionAskedKey, true);
        if (requests.screen)
            requests.screen();
        // On the first try asked is false: the request is made, the state sent and no pane opened.
        // On the second it is true, and control goes on to open the pane.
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
    m_model->vocabulary().addLookup();
}

void Coordinator::actionOpenVocabulary(const nlohmann::json&)
{
    m_model->vocabulary().show();
}

void Coordinator::actionVocabMastered(const nlohmann::json& body)
{
    const auto id = stringArgument(body, "id", 100);
    const auto mastered = boolArgument(body, "mastered");
    if (!id || !mastered)
        return refuseArgument("vocabMastered", id ? "mastered" : "id");
    m_model->vocabulary().setMastered(*id, *mastered);
}

void Coordinator::actionVocabRemove(const nlohmann::json& body)
{
    const auto id = stringArgument(body, "id", 100);
    if (!id)
        return refuseArgument("vocabRemove", "id");
    m_model->vocabulary().remove(*id);
}

void Coordinator::actionVocabCopy(const nlohmann::json&)
{
    m_model->vocabulary().copyAll();
}

void Coordinator::actionInstallUpdate(const nlohmann::json&)
{
    m_model->updates().install();
}

void Coordinator::actionPreviewCue(const nlohmann::json& body)
{
    const auto style = stringArgument(body, "style");
    // A number beyond the range of int is refused under the name "volume", just as a missing one
    // is.
    const auto volume = intWithinInt(body, "volume");
    if (!style || !volume)
        return refuseArgument("previewCue", style ? "volume" : "style");
    m_model->previewRecordingCue(*style, *volume);
}

void Coordinator::actionShortcutSet(const nlohmann::json& body)
{
    const auto name = stringArgument(body, "target");
    // A missing name and a name shortcutTarget() does not know both end up empty, so both are
    // refused as "target".
    const auto target = name ? shortcutTarget(*name) : std::nullopt;
    const auto code = stringArgument(body, "code", 20);
    if (!target || !code)
        return refuseArgument("shortcutSet", target ? "code" : "target");
    // A modifier that is missing or not a boolean counts as not held, so the page may send just
    // the ones that are. With command set to true alone, the other three are false and
    // modifierOnly is too.
    const auto flag = [&body](std::string_view key) { return boolArgument(body, key).value_or(false); };
    const HeldModifiers held{
        .control = flag("control"), .option = flag("option"), .shift = flag("shift"), .command = flag("command")};
    m_model->shortcuts().setShortcut(*target, *code, held, flag("modifierOnly"));
}

void Coordinator::actionShortcutReset(const nlohmann::json& body)
{
    const auto name = stringArgument(body, "target");
    const auto target = name ? shortcutTarget(*name) : std::nullopt;
    if (!target)
        return refuseArgument("shortcutReset", "target");
    m_model->shortcuts().resetShortcut(*target);
}

void Coordinator::actionDictSearch(const nlohmann::json& body)
{
    // The limit is the search's own constant, so changing it there changes what is accepted from
    // the page.
    const auto query = stringArgument(body, "query", DictionarySearch::kMaxDictionaryQueryCharacters);
    if (!query)
        return refuseArgument("dictSearch", "query");
    m_model->dictionarySearch().searchDictionary(*query);
}

void Coordinator::actionDictClose(const nlohmann::json&)
{
    m_model->dictionarySearch().closeDictionary();
}

void Coordinator::actionDictAdd(const nlohmann::json& body)
{
    const auto index = intArgument(body, "index");
    // Accepts 0, 1 and 2; 3 and -1 are refused. This also makes the narrowing to int below
    // lossless.
    if (!index || *index < 0 || *index > 2)
        return refuseArgument("dictAdd", "index");
    m_model->dictionarySearch().addDictionaryItem(static_cast<int>(*index));
}

void Coordinator::actionTranslate(const nlohmann::json& body)
{
    const auto text = stringArgument(body, "text", DictionarySearch::kMaxTranslationCharacters);
    if (!text)
        return refuseArgument("translate", "text");
    m_model->dictionarySearch().translate(*text);
}

void Coordinator::actionRefresh(const nlohmann::json&)
{
    runThenPush(m_options.account.refreshAccount);
}

void Coordinator::actionRevokeDevice(const nlohmann::json& body)
{
    const auto id = stringArgument(body, "id", 128);
    if (!id)
        return refuseArgument("revokeDevice", "id");
    // A reference to the model's list, used only within this call; nothing that outlives the call
    // may hold it or an iterator into it.
    const auto& devices = m_model->account().devices().get();
    const auto found
        = std::find_if(devices.begin(), devices.end(), [&](const auto& device) { return device.id == *id; });
    // A device no longer listed (revoked meanwhile, say) is not an error of the page.
    if (found == devices.end())
        return;
    // The device as listed now: a list refreshed meanwhile does not change which one goes.
    auto revoke = m_options.account.revoke;
    // The capture copies the device out of the list, and the callable with it, so the coroutine
    // holds no iterator that a refresh could leave dangling.
    runThenPush([revoke, device = *found]() -> Awaitable<void> { co_await revoke(device); });
}

} // namespace velmora::ApprovedInterface

// The page's login form and settings: "requestCode", "login", "loginMode" and
// "preferences".

#include "app/bridge/Coordinator.h"

#include <climits>
#include <cmath>

#include "app/bridge/PageArguments.h"
#include "runtime/Cancelled.h"
#include "support/Log.h"
#include "voice/CommonVocabulary.h"

namespace velmora::ApprovedInterface {

using bridge::boolArgument;
using bridge::intArgument;
using bridge::stringArgument;

namespace {

// The values applyWords accepts as a word's kind, compared as exact text; an entry with any other
// kind is left out of the stored list.
constexpr std::array<std::string_view, 5> kWordKinds{"人名", "产品名", "专业词", "英文词", "其他"};

std::string_view yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// False means the model refused the mode, source or invite code. The state has then already been
// pushed, so a caller just returns and must not go on to the phone or the sign-in.
bool Coordinator::applyLoginIntent(const nlohmann::json& body)
{
    // Handed on as raw JSON: an absent key becomes a null pointer, while a JSON null still arrives
    // as a value. The pointer reaches into `body`, so it is good only as long as the message is.
    const auto found = body.find("heardFrom");
    const auto inviteCode = stringArgument(body, "inviteCode").value_or("");
    if (m_model->login().chooseIntent(
            stringArgument(body, "mode"), found == body.end() ? nullptr : &*found, inviteCode))
        return true;
    sendState();
    return false;
}

void Coordinator::actionRequestCode(const nlohmann::json& body)
{
    const auto phone = stringArgument(body, "phone");
    if (!phone)
        return refuseArgument("requestCode", "phone");
    if (!applyLoginIntent(body))
        return;
    // The SMS step takes no arguments, so the number has to be in the model before it runs.
    m_model->login().setPhone(*phone);
    runThenPush(m_options.account.requestSMS);
}

void Coordinator::actionLogin(const nlohmann::json& body)
{
    const auto phone = stringArgument(body, "phone");
    const auto code = stringArgument(body, "code");
    // With both missing, the phone is the one named.
    if (!phone || !code)
        return refuseArgument("login", phone ? "code" : "phone");
    if (!applyLoginIntent(body))
        return;
    const auto& model = *m_model;
    const auto& login = model.login();
    // Booleans and counts only: the phone number and the code never reach the log.
    const auto retryMs = login.smsRetryAt().get();
    const auto now = model.wallClock().nowMilliseconds();
    // A retry time already past counts as 0, never as a negative wait; 30000 ms ahead logs as 30.
    const auto retrySeconds = retryMs > now ? (retryMs - now) / 1000 : 0;
    logDefault(LogCategory::login,
        "login received: busy " + std::string{yesNo(login.busy().get())} + ", challenge "
            + std::string{yesNo(login.canVerifySMS())} + ", loggedIn "
            + std::string{yesNo(model.account().snapshot().get().has_value())} + ", retry in "
            + std::to_string(retrySeconds) + " s");
    // The constructor filled in any step left empty, so these are either the caller's own or the
    // model's.
    const auto steps = LoginSteps{.requestSMS = m_options.account.requestSMS, .verifySMS = m_options.account.verifySMS};
    // The form takes the phone and the code at once.
    auto signIn = m_model->login().signIn(*phone, *code, steps);
    (void)Task<void>::spawn(model.uiExecutor(), loginTask(shared_from_this(), std::move(signIn)));
}

// Static, with `self` by value: the coroutine's frame then owns a reference, and the coordinator
// outlives the sign-in until the last push.
Awaitable<void> Coordinator::loginTask(std::shared_ptr<Coordinator> self, Awaitable<void> signIn)
{
    try {
        co_await std::move(signIn);
    } catch (const Cancelled&) {
        // A cancelled sign-in ends without a push; any other exception leaves the coroutine and
        // skips the push too.
        co_return;
    }
    self->sendState();
}

void Coordinator::actionLoginMode(const nlohmann::json& body)
{
    const auto mode = stringArgument(body, "mode");
    if (!mode || (*mode != "login" && *mode != "register"))
        return refuseArgument("loginMode", "mode");
    m_model->login().switchMode(*mode, boolArgument(body, "keep").value_or(false));
}

// MARK: preferences

void Coordinator::actionPreferences(const nlohmann::json& body)
{
    applyPreferences(body);
}

// Each setting stands alone: one that is missing leaves the model's value as it was. `words` sits
// beside `prefs` in the message, yet without a `prefs` object neither is applied.
void Coordinator::applyPreferences(const nlohmann::json& body)
{
    const auto prefsFound = body.find("prefs");
    if (prefsFound == body.end() || !prefsFound->is_object())
        return refuseArgument("preferences", "prefs");
    const auto& prefs = *prefsFound;
    auto& model = *m_model;

    const auto sound = boolArgument(prefs, "sound");
    const auto cue = stringArgument(prefs, "cue");
    const auto volume = intArgument(prefs, "volume");
    // The three go together or not at all. The range check comes before the cast because a volume
    // such as 3000000000 does not fit an int.
    if (sound && cue && volume && *volume >= INT_MIN && *volume <= INT_MAX)
        model.setRecordingSound(*sound, *cue, static_cast<int>(*volume));
    if (const auto launch = boolArgument(prefs, "launch"))
        model.setLaunch(*launch);
    if (const auto mic = stringArgument(prefs, "mic", 256); mic && *mic != model.selectedMicrophoneUID.get())
        model.selectMicrophone(*mic);
    if (const auto paste = boolArgument(prefs, "paste"))
        model.setAutomaticInsertion(*paste);
    const auto myLang = stringArgument(prefs, "myLang");
    const auto targetLang = stringArgument(prefs, "targetLang");
    if (myLang && targetLang)
        model.setLanguages(*myLang, *targetLang);
    // While the voice is busy the mode change is dropped, not kept for later.
    if (const auto polish = boolArgument(prefs, "polish"); polish && !isBusy(model.voice()->phase().get()))
        model.setMode(*polish ? VoiceMode::smart : VoiceMode::original);

    if (const auto words = body.find("words"); words != body.end())
        applyWords(*words);
    sendState();
}

// Replaces the signed-in account's whole list. Too many entries (201, say) or a single non-object
// refuses the list and keeps the stored one; a faulty entry inside a well-formed list is only
// skipped. An empty array passes and stores an empty list.
void Coordinator::applyWords(const nlohmann::json& words)
{
    auto& model = *m_model;
    if (!words.is_array() || words.size() > kMaxWords || !model.account().snapshot().get())
        return;
    if (!std::all_of(words.begin(), words.end(), [](const auto& entry) { return entry.is_object(); }))
        return;
    auto list = nlohmann::json::array();
    for (const auto& entry : words) {
        const auto id = entry.find("id");
        if (id == entry.end() || id->is_null())
            continue;
        const auto text = stringArgument(entry, "text");
        const auto kind = stringArgument(entry, "kind");
        if (!text || !kind || std::find(kWordKinds.begin(), kWordKinds.end(), *kind) == kWordKinds.end())
            continue;
        const std::vector<std::string> one{*text};
        // Cleaned one at a time so that each result stays paired with its own id and kind;
        // cleaning the whole list together could lose that match when a word drops out.
        const auto cleaned = CommonVocabulary::cleaned(one);
        if (cleaned.empty())
            continue;
        // Built afresh, so any other field the page sent is not stored.
        auto word = nlohmann::json::object();
        word["id"] = *id;
        word["text"] = cleaned.front();
        word["kind"] = *kind;
        list.push_back(std::move(word));
    }
    // The account id is part of the key, which keeps the lists of different accounts apart.
    if (auto* preferences = model.preferences())
        preferences->set(std::string{AppModel::kWordsPrefix} + model.account().snapshot().get()->account.id, list);
    // Comes after the store, so whoever rereads the words on this call finds the new list.
    model.wordsChanged();
}

} // namespace velmora::ApprovedInterface

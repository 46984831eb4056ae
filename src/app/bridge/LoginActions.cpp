// The page's login form and settings: "requestCode", "login", "loginMode" and
// "preferences".

#include "app/bridge/Coordinator.h"

#include <climits>
#include <cmath>

#include "app/bridge/PageArguments.h"
#include "runtime/Cancelled.h"
#include "service/HeardFromInput.h"
#include "service/InviteCodeInput.h"
#include "support/Log.h"
#include "voice/CommonVocabulary.h"

namespace velmora::ApprovedInterface {

using bridge::boolArgument;
using bridge::intArgument;
using bridge::stringArgument;

namespace {

constexpr std::string_view kInvalidInviteNotice = "邀请码只能是字母和数字，请检查后重新填写，或留空直接注册。";
constexpr std::string_view kGetCodeFirstNotice = "请先点“获取验证码”，收到后再填写登录。";
constexpr std::array<std::string_view, 5> kWordKinds{"人名", "产品名", "专业词", "英文词", "其他"};

std::string_view yesNo(bool value)
{
    return value ? "true" : "false";
}

std::string waitingNotice(std::int64_t seconds)
{
    return "刚发过验证码，请等 " + std::to_string(seconds) + " 秒，点“重新获取”拿到新的验证码再登录。";
}

} // namespace

bool Coordinator::canVerifySMS() const
{
    return m_model->canVerifySMS();
}

std::int64_t Coordinator::smsRetryAtMilliseconds() const
{
    return m_model->smsRetryAt.get();
}

bool Coordinator::applyLoginIntent(const nlohmann::json& body)
{
    auto& model = *m_model;
    if (const auto mode = stringArgument(body, "mode"); mode && (*mode == "login" || *mode == "register"))
        model.loginIntent = *mode;
    model.loginSuggest = std::string{};
    if (model.loginIntent.get() != "register") {
        model.inviteCode = std::string{};
        model.heardFrom = std::string{};
        return true;
    }
    const auto found = body.find("heardFrom");
    model.heardFrom = HeardFromInput::clean(found == body.end() ? nullptr : &*found);
    const auto raw = stringArgument(body, "inviteCode").value_or("");
    if (const auto cleaned = InviteCodeInput::clean(raw)) {
        model.inviteCode = *cleaned;
        return true;
    }
    model.inviteCode = std::string{};
    model.loginNotice = std::string{kInvalidInviteNotice};
    model.loginNoticeIsError = true;
    model.loginSeq += 1;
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
    m_model->setLoginPhone(*phone);
    runThenPush(m_options.account.requestSMS);
}

void Coordinator::actionLogin(const nlohmann::json& body)
{
    const auto phone = stringArgument(body, "phone");
    const auto code = stringArgument(body, "code");
    if (!phone || !code)
        return refuseArgument("login", phone ? "code" : "phone");
    if (!applyLoginIntent(body))
        return;
    auto& model = *m_model;
    // Booleans and counts only: the phone number and the code never reach the log.
    const auto retryMs = smsRetryAtMilliseconds();
    const auto now = model.wallClock().nowMilliseconds();
    const auto retrySeconds = retryMs > now ? (retryMs - now) / 1000 : 0;
    logDefault(LogCategory::login,
        "login received: busy " + std::string{yesNo(model.loginBusy.get())} + ", challenge "
            + std::string{yesNo(canVerifySMS())} + ", loggedIn " + std::string{yesNo(model.snapshot.get().has_value())}
            + ", retry in " + std::to_string(retrySeconds) + " s");
    model.setLoginPhone(*phone);
    model.loginCode = *code;
    (void)Task<void>::spawn(model.uiExecutor(), loginTask(shared_from_this(), *phone, *code));
}

Awaitable<void> Coordinator::loginTask(std::shared_ptr<Coordinator> self, std::string phone, std::string code)
{
    auto& model = *self->m_model;
    auto& clock = model.monotonicClock();
    const auto step = std::chrono::duration_cast<Duration>(kLoginWaitStep);
    int steps = 0;
    while (model.loginBusy.get() && steps < kLoginWaitSteps) {
        try {
            co_await clock.sleep(step);
        } catch (const Cancelled&) {
            // Counts as a step like any other.
        }
        ++steps;
    }
    model.setLoginPhone(phone);
    model.loginCode = code;
    logDefault(LogCategory::login,
        "login after wait " + std::to_string(steps * 100) + " ms: challenge "
            + std::string{yesNo(self->canVerifySMS())});

    try {
        if (!self->canVerifySMS()) {
            const auto request = self->m_options.account.requestSMS;
            co_await request();
            model.loginCode = code;
            logDefault(
                LogCategory::login, "login requested a code: challenge " + std::string{yesNo(self->canVerifySMS())});
        }
        if (!self->canVerifySMS() && !model.snapshot.get() && !model.loginBusy.get()) {
            const auto retryMs = self->smsRetryAtMilliseconds();
            const auto now = model.wallClock().nowMilliseconds();
            if (retryMs > now)
                model.loginNotice = waitingNotice(std::max<std::int64_t>(1, (retryMs - now + 999) / 1000));
            else
                model.loginNotice = std::string{kGetCodeFirstNotice};
            model.loginNoticeIsError = true;
            model.loginSeq += 1;
            self->sendState();
            co_return;
        }
        const auto verify = self->m_options.account.verifySMS;
        co_await verify();
    } catch (const Cancelled&) {
        co_return;
    } catch (const std::exception&) {
        // requestSMS and verifySMS write their own notices.
    }
    model.loginSeq += 1;
    logDefault(LogCategory::login,
        "login finished: loggedIn " + std::string{yesNo(model.snapshot.get().has_value())} + ", error "
            + std::string{yesNo(model.loginNoticeIsError.get())});
    self->sendState();
}

void Coordinator::actionLoginMode(const nlohmann::json& body)
{
    const auto mode = stringArgument(body, "mode");
    if (!mode || (*mode != "login" && *mode != "register"))
        return refuseArgument("loginMode", "mode");
    auto& model = *m_model;
    model.loginIntent = *mode;
    model.loginSuggest = std::string{};
    if (boolArgument(body, "keep").value_or(false))
        return;
    model.loginNotice = std::string{};
    model.loginNoticeIsError = false;
}

// MARK: preferences

void Coordinator::actionPreferences(const nlohmann::json& body)
{
    applyPreferences(body);
}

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
    if (const auto polish = boolArgument(prefs, "polish"); polish && !isBusy(model.voice()->phase().get()))
        model.setMode(*polish ? VoiceMode::smart : VoiceMode::original);

    if (const auto words = body.find("words"); words != body.end())
        applyWords(*words);
    sendState();
}

void Coordinator::applyWords(const nlohmann::json& words)
{
    auto& model = *m_model;
    if (!words.is_array() || words.size() > kMaxWords || !model.snapshot.get())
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
        const auto cleaned = CommonVocabulary::cleaned(one);
        if (cleaned.empty())
            continue;
        auto word = nlohmann::json::object();
        word["id"] = *id;
        word["text"] = cleaned.front();
        word["kind"] = *kind;
        list.push_back(std::move(word));
    }
    if (auto* preferences = model.preferences())
        preferences->set(std::string{AppModel::kWordsPrefix} + model.snapshot.get()->account.id, list);
    model.wordsChanged();
}

} // namespace velmora::ApprovedInterface

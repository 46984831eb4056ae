// The signed-out half of the account: the login-service check and the SMS login.
#include <utility>

#include "app/model/AppModel.h"
#include "runtime/RunOn.h"
#include "service/SMSRequest.h"
#include "service/ServiceNotice.h"
#include "service/SessionVaultError.h"
#include "support/Digest.h"
#include "support/Unicode.h"
#include "system/HostName.h"

namespace velmora {

namespace {

// The wait, in milliseconds, before another code may be requested once the service has answered
// RATE_LIMITED or SMS_SEND_UNCERTAIN.
constexpr std::int64_t kRetryPenaltyMs = 60'000;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "a" into "aa" and stops. `from` must not be empty, since an
// empty text is found at every position.
void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string AppModel::deviceNameFrom(std::string_view hostName)
{
    // Trimming comes before the cut, so leading blanks do not use up the 40 characters, and a name
    // of blanks alone ends in the fallback.
    auto name = graphemePrefix(trimWhiteSpace(hostName), 40);
    return name.empty() ? std::string{"电脑"} : name;
}

std::string AppModel::deviceName()
{
    return deviceNameFrom(localHostName());
}

// Says nothing about the challenge's age; verifySMS checks the expiry itself.
bool AppModel::canVerifySMS() const
{
    return m_smsChallenge.has_value() && isSMSCode(loginCode.get());
}

Awaitable<void> AppModel::checkLoginService()
{
    if (fixtureSession)
        co_return;
    // Keeps the model alive while the coroutine is suspended, since the members are written after
    // the wait.
    const auto self = shared_from_this();
    std::optional<ConsumerServiceInfo> info;
    std::exception_ptr failure;
    try {
        const auto client = makeClient(std::nullopt);
        info = co_await client->serviceInfo();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed check closes SMS login but leaves demoMode and the day counts at what the last
    // successful check found.
    if (failure) {
        smsAvailable = false;
        auto notice = ServiceNotice::notice(failure, online(), true);
        // The general service notice is reworded to speak of the login service, the one the user
        // is waiting for here.
        if (notice)
            replaceAll(*notice, "墨川服务", "登录服务");
        loginNotice = notice.value_or("连不上登录服务，请稍后再试。");
        loginNoticeIsError = true;
        co_return;
    }
    const auto& capabilities = info->capabilities;
    smsAvailable = capabilities.smsLogin;
    m_dictionarySearch->setAvailability(
        capabilities.translate.value_or(false), capabilities.dictionary.value_or(false));
    loginNoticeIsError = false;
    if (info->program) {
        trialDays = static_cast<int>(info->program->trialDays);
        inviteBonusDays = static_cast<int>(info->program->referralBonusDays);
    }
    noteLatestClient(info->latestClient);
    // Must be set before restingLoginNotice is called, which chooses its text by demoMode first
    // and smsAvailable second. An empty text then means that neither way in is open.
    demoMode = capabilities.demoLogin.value_or(false);
    loginNotice = restingLoginNotice();
    if (loginNotice->empty())
        loginNotice = std::string{"验证码登录暂未开放，请稍后再试。"};
}

std::string AppModel::restingLoginNotice() const
{
    if (demoMode)
        return "开发模拟：验证码 580917，不发送短信；登录虚构账号。";
    if (smsAvailable)
        return "验证码会发到你的手机。";
    // Unknown until the next check, which a request for a code makes first.
    return {};
}

// Besides wording the failure this changes state: by code it sets loginSuggest, smsRetryAt or
// smsAvailable. `error` must hold an exception, because rethrowing a null pointer is undefined;
// the callers test for a failure first.
std::string AppModel::loginMessage(const std::exception_ptr& error)
{
    std::string code;
    try {
        std::rethrow_exception(error);
    } catch (const ConsumerServiceError& serviceError) {
        // Only an error of the server kind goes on to the code comparison; the other kinds get the
        // connection text.
        if (serviceError.kind() != ConsumerServiceError::Kind::server)
            return "登录请求未完成，请检查连接后重试。";
        code = serviceError.code();
    } catch (...) {
        return "登录请求未完成，请检查连接后重试。";
    }
    const auto now = m_services.wall->nowMilliseconds();
    if (code == "PHONE_NOT_REGISTERED") {
        loginSuggest = std::string{"register"};
        return "这个手机号还没注册，请先去注册。";
    }
    if (code == "PHONE_ALREADY_REGISTERED") {
        loginSuggest = std::string{"login"};
        return "这个手机号已经注册过了，请直接登录。";
    }
    if (code == "INVITE_CODE_INVALID")
        return "邀请码不正确，请检查后重新填写，或留空直接注册。";
    if (code == "OTP_INVALID")
        return "验证码不正确或已失效，请重新获取。";
    if (code == "DEVICE_LIMIT")
        return "一个账号最多登录两台电脑。请在已登录的电脑上打开“我的账号”，退出其中一台，再回来登录。";
    if (code == "RATE_LIMITED") {
        // Refused at 1,000,000 ms, the next request is let through from 1,060,000 ms; until then
        // requestSMS returns without a word.
        smsRetryAt = now + kRetryPenaltyMs;
        return "操作太频繁了，请过一会儿再试。";
    }
    if (code == "SMS_NOT_CONFIGURED") {
        // With this false, the next requestSMS asks the service again before it gives up.
        smsAvailable = false;
        return "验证码登录暂未开放，请稍后再试。";
    }
    if (code == "SMS_SEND_UNCERTAIN") {
        smsRetryAt = now + kRetryPenaltyMs;
        return "不确定验证码有没有发出去，请一分钟后重新获取。";
    }
    return "登录没有成功，请稍后重新获取验证码再试。";
}

Awaitable<void> AppModel::requestSMS()
{
    const auto self = shared_from_this();
    if (!smsAvailable && !loginBusy)
        co_await checkLoginService();
    // Tested again after the wait, since the check may have opened SMS login and another operation
    // may have begun or finished a sign-in meanwhile.
    if (!smsAvailable || loginBusy || snapshot.get())
        co_return;
    if (!demoMode && m_services.wall->nowMilliseconds() < smsRetryAt)
        co_return;
    if (!isPhoneNumber(loginPhone())) {
        loginNotice = std::string{"请输入 11 位手机号。"};
        loginNoticeIsError = true;
        co_return;
    }
    // Nothing suspends between the test of loginBusy and this line, so on one thread two requests
    // cannot both pass. Every way out below has to clear it again.
    loginBusy = true;
    const auto phone = loginPhone();
    // The generation and the phone are remembered to tell, once the answer is there, whether it
    // still fits the form.
    const auto generation = accountGeneration.current();
    // The old challenge goes before the request, so after a failure canVerifySMS is false and an
    // earlier code cannot be submitted.
    m_smsChallenge.reset();
    loginCode = std::string{};

    std::optional<ConsumerSMSChallenge> challenge;
    std::exception_ptr failure;
    try {
        const auto hostName = m_services.hostName;
        // Reading the name may block, so it runs on the blocking executor; the lambda carries its
        // own copy of the function and touches no model state there.
        const auto readName = [hostName] { return deviceNameFrom(hostName ? hostName() : std::string{}); };
        const auto name = co_await runOn(blockingExecutor(), readName);
        const auto client = makeClient(std::nullopt);
        const bool withInvite = loginIntent.get() == "register" && !inviteCode->empty();
        const auto request = SMSRequest{.phone = phone,
            .deviceId = m_deviceID,
            .deviceName = name,
            .intent = loginIntent.get(),
            .inviteCode = withInvite ? std::optional{inviteCode.get()} : std::nullopt};
        challenge = co_await client->requestSMS(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Reported whatever happened to the account or the phone meanwhile.
        loginNotice = loginMessage(failure);
        loginNoticeIsError = true;
        loginBusy = false;
        co_return;
    }
    if (!accountGeneration.isCurrent(generation) || loginPhone() != phone) {
        loginBusy = false; // the challenge is for a phone no longer typed
        co_return;
    }
    // Seconds become milliseconds: a wait of 30 adds 30,000. This has to be read before the
    // challenge is moved away on the next line.
    smsRetryAt = m_services.wall->nowMilliseconds() + challenge->retryAfterSeconds * 1'000;
    m_smsChallenge = std::move(challenge);
    loginNoticeIsError = false;
    loginNotice = demoMode
        ? std::string{"模拟验证码为 580917，没有发送短信。"}
        : std::string{"验证码已发送（5 分钟内有效）。没收到的话，请确认手机号填对了，稍等一分钟再试。"};
    loginBusy = false;
}

Awaitable<void> AppModel::verifySMS()
{
    if (loginBusy || snapshot.get() || !canVerifySMS())
        co_return;
    const auto self = shared_from_this();
    // A copy, so that resetting m_smsChallenge below or elsewhere does not pull the values away
    // from this run.
    const auto challenge = *m_smsChallenge;
    // A challenge that expires exactly now already counts as expired.
    if (challenge.expiresAt <= m_services.wall->nowMilliseconds()) {
        m_smsChallenge.reset();
        loginCode = std::string{};
        loginNotice = std::string{"验证码已过期，请重新获取。"};
        loginNoticeIsError = true;
        co_return;
    }
    loginBusy = true;
    const auto before = accountGeneration.current();

    std::shared_ptr<ConsumerServiceClient> issued;
    std::optional<ConsumerLoginSession> session;
    std::optional<ConsumerAccountSnapshot> account;
    std::exception_ptr failure;
    try {
        const bool registering = loginIntent.get() == "register";
        const auto verification = SMSVerification{.challengeId = challenge.challengeId,
            .code = loginCode.get(),
            .deviceId = m_deviceID,
            .inviteCode = registering ? std::optional{inviteCode.get()} : std::nullopt,
            .heardFrom = registering && !heardFrom->empty() ? std::optional{heardFrom.get()} : std::nullopt};
        const auto client = makeClient(std::nullopt);
        session = co_await client->verifySMS(verification);
        // The new token first has to fetch the account through a client of its own; only when both
        // calls succeed is anything installed.
        issued = makeClient(session->token);
        account = co_await issued->snapshot();
    } catch (...) {
        // The failure is only stored here because the sign-out below is awaited, and C++ does not
        // allow co_await inside a handler.
        failure = std::current_exception();
    }
    if (failure) {
        // `issued` is set only after the service accepted the code, so the challenge is dropped
        // with it. When the verification itself failed, challenge and code stay in the form.
        if (issued) {
            // A token that cannot be used goes back to the service first.
            try {
                // An error of this sign-out is swallowed, so the message below reports the failure
                // that came first.
                co_await issued->signOut();
            } catch (const std::exception&) {
            }
            m_smsChallenge.reset();
            loginCode = std::string{};
        }
        loginNotice = loginMessage(failure);
        loginNoticeIsError = true;
        loginBusy = false;
        co_return;
    }
    // The account changed during the wait: the new session is handed back instead of being
    // installed over it, and no notice is shown.
    if (!accountGeneration.isCurrent(before)) {
        try {
            co_await issued->signOut();
        } catch (const std::exception&) {
        }
        loginBusy = false;
        co_return;
    }

    // Three results matter for the notice below: kept, no secret store at all, and a store that
    // failed to save. In demo mode nothing is saved and both stay false.
    bool kept = false;
    bool noStore = false;
    if (!demoMode && m_vault) {
        const auto stored = StoredConsumerSession{.endpoint = m_services.serviceEndpoint,
            .accountID = account->account.id,
            .token = session->token,
            .expiresAt = session->expiresAt};
        std::exception_ptr saveFailure;
        try {
            co_await m_vault->save(stored, m_services.wall->nowMilliseconds());
            kept = true;
        } catch (...) {
            saveFailure = std::current_exception();
        }
        noStore = saveFailure && isNoStore(saveFailure);
        // A save lifts the revoked mark. After a failure other than a missing store the vault is
        // cleared, so that no earlier session is left to be restored; the sign-in goes on whatever
        // the clearing returns.
        if (kept)
            markSavedSessionRevoked(false);
        else if (!noStore)
            (void)co_await clearVault();
    }

    attach(issued, *account);
    fixtureSession = demoMode.get();
    if (session->invite && session->invite->state != "none") {
        // The fresh id makes two outcomes with the same state and reason differ.
        inviteOutcome = InviteOutcomeNotice{.id = randomUuid(),
            .state = session->invite->state,
            .reason = session->invite->reason.value_or(std::string{})};
    }
    // Taken after attach, so it stands for the newly installed account and not for the state
    // compared with `before`.
    const auto attached = accountGeneration.current();
    co_await refreshAccount();
    // The refresh may have ended the session or the account may have changed; then no success
    // notice is written.
    if (accountGeneration.isCurrent(attached) && snapshot.get()) {
        if (demoMode)
            accountNotice = std::string{"开发模拟已登录，退出应用后需重新登录。"};
        else if (noStore && m_toldNoStore)
            accountNotice = std::string{"已登录。"};
        else if (noStore)
            accountNotice = "已登录。" + std::string{kNoStoreNotice};
        else if (!kept)
            accountNotice = std::string{"已登录。这次没能把登录信息保存在本机，退出墨川后需要重新登录。"};
        else
            accountNotice = std::string{"已登录。"};
        // The full explanation of the missing secret store is shown once; later sign-ins get the
        // short notice.
        if (noStore)
            m_toldNoStore = true;
    }
    loginBusy = false;
}

} // namespace velmora

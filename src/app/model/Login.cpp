// The signed-out half of the account: the login-service check, the form's rules and the
// SMS login.
#include "app/model/Login.h"

#include <algorithm>
#include <utility>

#include "runtime/Cancelled.h"
#include "runtime/RunOn.h"
#include "service/HeardFromInput.h"
#include "service/InviteCodeInput.h"
#include "service/SMSRequest.h"
#include "service/ServiceNotice.h"
#include "support/Digest.h"
#include "support/Log.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string_view yesNo(bool value)
{
    return value ? "true" : "false";
}

LoginNotice error(LoginNoticeKind kind)
{
    return LoginNotice{.kind = kind, .isError = true};
}

} // namespace

std::string loginNoticeText(const LoginNotice& notice)
{
    using Kind = LoginNoticeKind;
    switch (notice.kind) {
    case Kind::none:
        return {};
    case Kind::checking:
        return "正在检查登录服务…";
    case Kind::serviceProblem: {
        if (notice.serviceText.empty())
            return "连不上登录服务，请稍后再试。";
        auto text = notice.serviceText;
        replaceAll(text, "墨川服务", "登录服务");
        return text;
    }
    case Kind::smsClosed:
        return "验证码登录暂未开放，请稍后再试。";
    case Kind::codeWillArrive:
        return "验证码会发到你的手机。";
    case Kind::demoResting:
        return "开发模拟：验证码 580917，不发送短信；登录虚构账号。";
    case Kind::phoneInvalid:
        return "请输入 11 位手机号。";
    case Kind::codeSent:
        return "验证码已发送（5 分钟内有效）。没收到的话，请确认手机号填对了，稍等一分钟再试。";
    case Kind::demoCodeSent:
        return "模拟验证码为 580917，没有发送短信。";
    case Kind::codeExpired:
        return "验证码已过期，请重新获取。";
    case Kind::requestIncomplete:
        return "登录请求未完成，请检查连接后重试。";
    case Kind::phoneNotRegistered:
        return "这个手机号还没注册，请先去注册。";
    case Kind::phoneAlreadyRegistered:
        return "这个手机号已经注册过了，请直接登录。";
    case Kind::inviteRejected:
        return "邀请码不正确，请检查后重新填写，或留空直接注册。";
    case Kind::codeRejected:
        return "验证码不正确或已失效，请重新获取。";
    case Kind::deviceLimit:
        return "一个账号最多登录两台电脑。请在已登录的电脑上打开“我的账号”，退出其中一台，再回来登录。";
    case Kind::tooFrequent:
        return "操作太频繁了，请过一会儿再试。";
    case Kind::sendUncertain:
        return "不确定验证码有没有发出去，请一分钟后重新获取。";
    case Kind::loginFailed:
        return "登录没有成功，请稍后重新获取验证码再试。";
    case Kind::inviteMalformed:
        return "邀请码只能是字母和数字，请检查后重新填写，或留空直接注册。";
    case Kind::getCodeFirst:
        return "请先点“获取验证码”，收到后再填写登录。";
    case Kind::waitForNewCode:
        return "刚发过验证码，请等 " + std::to_string(notice.seconds) + " 秒，点“重新获取”拿到新的验证码再登录。";
    }
    return {};
}

std::shared_ptr<Login> Login::create(ChangeSignal& changed, Collaborators collaborators,
    const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& fixtureSession,
    const Generation& accountGeneration, LoginHooks hooks)
{
    return std::shared_ptr<Login>{
        new Login{changed, std::move(collaborators), snapshot, fixtureSession, accountGeneration, std::move(hooks)}};
}

Login::Login(ChangeSignal& changed, Collaborators collaborators,
    const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& fixtureSession,
    const Generation& accountGeneration, LoginHooks hooks)
    : m_c(std::move(collaborators)), m_snapshot(snapshot), m_fixtureSession(fixtureSession),
      m_accountGeneration(accountGeneration), m_hooks(std::move(hooks)), m_phone(changed), m_code(changed),
      m_intent(changed, "login"), m_inviteCode(changed), m_heardFrom(changed), m_suggest(changed),
      m_smsRetryAt(changed, 0), m_smsAvailable(changed, false), m_demoMode(changed, false), m_busy(changed, false),
      m_notice(changed, LoginNotice{.kind = LoginNoticeKind::checking}), m_inviteOutcome(changed),
      m_trialDays(changed, 7), m_inviteBonusDays(changed, 3)
{
}

std::string Login::deviceNameFrom(std::string_view hostName)
{
    auto name = graphemePrefix(trimWhiteSpace(hostName), 40);
    return name.empty() ? std::string{"电脑"} : name;
}

// MARK: the form

void Login::setPhone(std::string phone)
{
    const bool differs = phone != m_phone.get();
    m_phone = std::move(phone);
    if (differs) {
        m_challenge.reset();
        m_code = std::string{};
    }
}

bool Login::chooseIntent(std::optional<std::string> mode, const nlohmann::json* heardFrom, std::string_view inviteCode)
{
    if (mode && (*mode == "login" || *mode == "register"))
        m_intent = std::move(*mode);
    m_suggest = std::string{};
    if (m_intent.get() != "register") {
        m_inviteCode = std::string{};
        m_heardFrom = std::string{};
        return true;
    }
    m_heardFrom = HeardFromInput::clean(heardFrom);
    if (const auto cleaned = InviteCodeInput::clean(inviteCode)) {
        m_inviteCode = *cleaned;
        return true;
    }
    m_inviteCode = std::string{};
    m_notice = error(LoginNoticeKind::inviteMalformed);
    m_attempts += 1;
    return false;
}

void Login::switchMode(std::string mode, bool keep)
{
    m_intent = std::move(mode);
    m_suggest = std::string{};
    if (!keep)
        m_notice = LoginNotice{};
}

void Login::accountChanged()
{
    // The sent code goes, and with it the sign-in card's note about it.
    m_challenge.reset();
    m_notice = restingNotice();
    setPhone(std::string{});
    m_code = std::string{};
    m_inviteCode = std::string{};
    m_heardFrom = std::string{};
    m_intent = std::string{"login"};
    m_suggest = std::string{};
    m_inviteOutcome = std::nullopt;
}

bool Login::canVerifySMS() const
{
    return m_challenge.has_value() && isSMSCode(m_code.get());
}

LoginNotice Login::restingNotice() const
{
    if (m_demoMode)
        return LoginNotice{.kind = LoginNoticeKind::demoResting};
    if (m_smsAvailable)
        return LoginNotice{.kind = LoginNoticeKind::codeWillArrive};
    // Unknown until the next check, which a request for a code makes first.
    return LoginNotice{};
}

void Login::refuseWithoutCode()
{
    const auto retryAt = m_smsRetryAt.get();
    const auto now = m_c.wall->nowMilliseconds();
    if (retryAt > now) {
        // Whole seconds, rounded up.
        m_notice = LoginNotice{.kind = LoginNoticeKind::waitForNewCode,
            .isError = true,
            .seconds = std::max<std::int64_t>(1, (retryAt - now + 999) / 1000)};
    } else {
        m_notice = error(LoginNoticeKind::getCodeFirst);
    }
}

// MARK: the service check

Awaitable<void> Login::checkService()
{
    return runCheck(weak_from_this());
}

Awaitable<void> Login::runCheck(std::weak_ptr<Login> weak)
{
    std::function<std::shared_ptr<ConsumerServiceClient>(std::optional<std::string>)> makeClient;
    if (const auto self = weak.lock()) {
        if (self->m_fixtureSession)
            co_return;
        makeClient = self->m_hooks.makeClient;
    } else {
        co_return;
    }
    std::optional<ConsumerServiceInfo> info;
    std::exception_ptr failure;
    try {
        const auto client = makeClient(std::nullopt);
        info = co_await client->serviceInfo();
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self)
        co_return;
    if (failure) {
        self->m_smsAvailable = false;
        auto notice = ServiceNotice::notice(failure, self->m_hooks.online(), true);
        self->m_notice = LoginNotice{
            .kind = LoginNoticeKind::serviceProblem, .isError = true, .serviceText = notice.value_or(std::string{})};
        co_return;
    }
    const auto& capabilities = info->capabilities;
    self->m_smsAvailable = capabilities.smsLogin;
    if (self->m_hooks.serviceInformed)
        self->m_hooks.serviceInformed(*info);
    if (info->program) {
        self->m_trialDays = static_cast<int>(info->program->trialDays);
        self->m_inviteBonusDays = static_cast<int>(info->program->referralBonusDays);
    }
    self->m_demoMode = capabilities.demoLogin.value_or(false);
    auto resting = self->restingNotice();
    if (resting.kind == LoginNoticeKind::none)
        resting.kind = LoginNoticeKind::smsClosed;
    self->m_notice = resting;
}

LoginNotice Login::failureNotice(const std::exception_ptr& error)
{
    using Kind = LoginNoticeKind;
    std::string code;
    try {
        std::rethrow_exception(error);
    } catch (const ConsumerServiceError& serviceError) {
        if (serviceError.kind() != ConsumerServiceError::Kind::server)
            return velmora::error(Kind::requestIncomplete);
        code = serviceError.code();
    } catch (...) {
        return velmora::error(Kind::requestIncomplete);
    }
    const auto now = m_c.wall->nowMilliseconds();
    if (code == "PHONE_NOT_REGISTERED") {
        m_suggest = std::string{"register"};
        return velmora::error(Kind::phoneNotRegistered);
    }
    if (code == "PHONE_ALREADY_REGISTERED") {
        m_suggest = std::string{"login"};
        return velmora::error(Kind::phoneAlreadyRegistered);
    }
    if (code == "INVITE_CODE_INVALID")
        return velmora::error(Kind::inviteRejected);
    if (code == "OTP_INVALID")
        return velmora::error(Kind::codeRejected);
    if (code == "DEVICE_LIMIT")
        return velmora::error(Kind::deviceLimit);
    if (code == "RATE_LIMITED") {
        m_smsRetryAt = now + kRetryPenaltyMilliseconds;
        return velmora::error(Kind::tooFrequent);
    }
    if (code == "SMS_NOT_CONFIGURED") {
        m_smsAvailable = false;
        return velmora::error(Kind::smsClosed);
    }
    if (code == "SMS_SEND_UNCERTAIN") {
        m_smsRetryAt = now + kRetryPenaltyMilliseconds;
        return velmora::error(Kind::sendUncertain);
    }
    return velmora::error(Kind::loginFailed);
}

// MARK: the code's request

Awaitable<void> Login::requestSMS()
{
    return runRequest(weak_from_this());
}

Awaitable<void> Login::runRequest(std::weak_ptr<Login> weak)
{
    bool check = false;
    if (const auto self = weak.lock())
        check = !self->m_smsAvailable && !self->m_busy;
    else
        co_return;
    if (check)
        co_await runCheck(weak);

    std::string phone;
    std::string intent;
    std::optional<std::string> inviteCode;
    std::string deviceID;
    Generation::Id generation = 0;
    std::function<std::shared_ptr<ConsumerServiceClient>(std::optional<std::string>)> makeClient;
    asio::any_io_executor blocking;
    std::function<std::string()> hostName;
    {
        const auto self = weak.lock();
        if (!self || !self->m_smsAvailable || self->m_busy || self->m_snapshot.get())
            co_return;
        if (!self->m_demoMode && self->m_c.wall->nowMilliseconds() < self->m_smsRetryAt)
            co_return;
        if (!isPhoneNumber(self->m_phone.get())) {
            self->m_notice = error(LoginNoticeKind::phoneInvalid);
            co_return;
        }
        self->m_busy = true;
        phone = self->m_phone.get();
        intent = self->m_intent.get();
        if (intent == "register" && !self->m_inviteCode->empty())
            inviteCode = self->m_inviteCode.get();
        deviceID = self->m_c.deviceID;
        generation = self->m_accountGeneration.current();
        self->m_challenge.reset();
        self->m_code = std::string{};
        blocking = self->m_c.blocking;
        hostName = self->m_c.hostName;
        makeClient = self->m_hooks.makeClient;
    }

    std::optional<ConsumerSMSChallenge> challenge;
    std::exception_ptr failure;
    try {
        const auto readName = [hostName] { return deviceNameFrom(hostName ? hostName() : std::string{}); };
        const auto name = co_await runOn(blocking, readName);
        const auto client = makeClient(std::nullopt);
        const auto request = SMSRequest{
            .phone = phone, .deviceId = deviceID, .deviceName = name, .intent = intent, .inviteCode = inviteCode};
        challenge = co_await client->requestSMS(request);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self)
        co_return;
    if (failure) {
        // Reported whatever happened to the account or the phone meanwhile.
        self->m_notice = self->failureNotice(failure);
        self->m_busy = false;
        co_return;
    }
    if (!self->m_accountGeneration.isCurrent(generation) || self->m_phone.get() != phone) {
        self->m_busy = false; // the challenge is for a phone no longer typed
        co_return;
    }
    self->m_smsRetryAt = self->m_c.wall->nowMilliseconds() + challenge->retryAfterSeconds * 1'000;
    self->m_challenge = std::move(challenge);
    self->m_notice = LoginNotice{.kind = self->m_demoMode ? LoginNoticeKind::demoCodeSent : LoginNoticeKind::codeSent};
    self->m_busy = false;
}

// MARK: the code's verification

Awaitable<void> Login::verifySMS()
{
    return runVerify(weak_from_this());
}

Awaitable<void> Login::handBack(std::shared_ptr<ConsumerServiceClient> issued)
{
    try {
        co_await issued->signOut();
    } catch (const std::exception&) {
        // The token was never used here; the service lets it lapse.
    }
}

Awaitable<void> Login::runVerify(std::weak_ptr<Login> weak)
{
    SMSVerification verification;
    Generation::Id before = 0;
    bool demo = false;
    std::function<std::shared_ptr<ConsumerServiceClient>(std::optional<std::string>)> makeClient;
    {
        const auto self = weak.lock();
        if (!self || self->m_busy || self->m_snapshot.get() || !self->canVerifySMS())
            co_return;
        const auto challenge = *self->m_challenge;
        if (challenge.expiresAt <= self->m_c.wall->nowMilliseconds()) {
            self->m_challenge.reset();
            self->m_code = std::string{};
            self->m_notice = error(LoginNoticeKind::codeExpired);
            co_return;
        }
        self->m_busy = true;
        before = self->m_accountGeneration.current();
        demo = self->m_demoMode.get();
        const bool registering = self->m_intent.get() == "register";
        verification = SMSVerification{.challengeId = challenge.challengeId,
            .code = self->m_code.get(),
            .deviceId = self->m_c.deviceID,
            .inviteCode = registering ? std::optional{self->m_inviteCode.get()} : std::nullopt,
            .heardFrom
            = registering && !self->m_heardFrom->empty() ? std::optional{self->m_heardFrom.get()} : std::nullopt};
        makeClient = self->m_hooks.makeClient;
    }

    std::shared_ptr<ConsumerServiceClient> issued;
    std::optional<ConsumerLoginSession> session;
    std::optional<ConsumerAccountSnapshot> account;
    std::exception_ptr failure;
    bool gone = false;
    try {
        const auto client = makeClient(std::nullopt);
        session = co_await client->verifySMS(verification);
        issued = makeClient(session->token);
        // Once the model is gone nothing signs in: the token goes back below.
        gone = weak.expired();
        if (!gone)
            account = co_await issued->snapshot();
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) {
        if (issued)
            co_await handBack(issued);
        co_return;
    }
    if (failure) {
        if (issued) {
            // A token that cannot be used goes back to the service first.
            self.reset();
            co_await handBack(issued);
            self = weak.lock();
            if (!self)
                co_return;
            self->m_challenge.reset();
            self->m_code = std::string{};
        }
        self->m_notice = self->failureNotice(failure);
        self->m_busy = false;
        co_return;
    }
    if (!self->m_accountGeneration.isCurrent(before)) {
        self.reset();
        co_await handBack(issued);
        if (const auto owner = weak.lock())
            owner->m_busy = false;
        co_return;
    }

    SessionKeeping keeping;
    demo = self->m_demoMode.get();
    if (!demo && self->m_hooks.keepSession) {
        const auto keep = self->m_hooks.keepSession;
        const auto accountID = account->account.id;
        self.reset();
        keeping = co_await keep(*session, accountID);
        self = weak.lock();
        if (!self) {
            co_await handBack(issued);
            co_return;
        }
    }

    self->m_hooks.attach(issued, *account, demo);
    if (session->invite && session->invite->state != "none") {
        self->m_inviteOutcome = InviteOutcomeNotice{.id = randomUuid(),
            .state = session->invite->state,
            .reason = session->invite->reason.value_or(std::string{})};
    }
    const auto signedIn = self->m_hooks.signedIn;
    self.reset();
    co_await signedIn(keeping, demo);
    if (const auto owner = weak.lock())
        owner->m_busy = false;
}

// MARK: a sign-in from the page

Awaitable<void> Login::signIn(std::string phone, std::string code, LoginSteps steps)
{
    setPhone(phone);
    m_code = code;
    if (!steps.requestSMS)
        steps.requestSMS = [weak = weak_from_this()] { return runRequest(weak); };
    if (!steps.verifySMS)
        steps.verifySMS = [weak = weak_from_this()] { return runVerify(weak); };
    return runSignIn(weak_from_this(), std::move(phone), std::move(code), std::move(steps));
}

Awaitable<void> Login::runSignIn(std::weak_ptr<Login> weak, std::string phone, std::string code, LoginSteps steps)
{
    MonotonicClock* clock = nullptr;
    if (const auto self = weak.lock())
        clock = self->m_c.monotonic;
    else
        co_return;
    const auto step = std::chrono::duration_cast<Duration>(kWaitStep);
    int waited = 0;
    for (;;) {
        {
            const auto self = weak.lock();
            if (!self)
                co_return;
            if (!self->m_busy.get() || waited >= kWaitSteps)
                break;
        }
        try {
            co_await clock->sleep(step);
        } catch (const Cancelled&) {
            // Counts as a step like any other.
        }
        ++waited;
    }
    bool ready = false;
    {
        const auto self = weak.lock();
        if (!self)
            co_return;
        self->setPhone(phone);
        self->m_code = code;
        ready = self->canVerifySMS();
    }
    logDefault(LogCategory::login,
        "login after wait " + std::to_string(waited * 100) + " ms: challenge " + std::string{yesNo(ready)});

    try {
        if (!ready) {
            co_await steps.requestSMS();
            const auto self = weak.lock();
            if (!self)
                co_return;
            self->m_code = code;
            ready = self->canVerifySMS();
            logDefault(LogCategory::login, "login requested a code: challenge " + std::string{yesNo(ready)});
            if (!ready && !self->m_snapshot.get() && !self->m_busy.get()) {
                self->refuseWithoutCode();
                self->m_attempts += 1;
                co_return;
            }
        }
        co_await steps.verifySMS();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // The request and the verification write their own notices.
    }
    const auto self = weak.lock();
    if (!self)
        co_return;
    self->m_attempts += 1;
    logDefault(LogCategory::login,
        "login finished: loggedIn " + std::string{yesNo(self->m_snapshot.get().has_value())} + ", error "
            + std::string{yesNo(self->m_notice->isError)});
}

} // namespace velmora

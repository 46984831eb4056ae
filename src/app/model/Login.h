#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/ConsumerServiceClient.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerLoginSession.h"
#include "service/ConsumerServiceInfo.h"

namespace velmora {

// The invite result of a registration, for the page; a fresh id per outcome.
struct InviteOutcomeNotice {
    std::string id = {};
    std::string state = {};
    std::string reason = {};
    bool operator==(const InviteOutcomeNotice&) const = default;
};

// What the sign-in card's line says.
enum class LoginNoticeKind {
    none,
    checking, // before the first check of the login service
    serviceProblem, // the check failed: `serviceText`, else the plain sentence
    smsClosed, // the service has no SMS login (also its refusal SMS_NOT_CONFIGURED)
    codeWillArrive,
    demoResting,
    phoneInvalid,
    codeSent,
    demoCodeSent,
    codeExpired,
    requestIncomplete, // no answer from the service or not one of its errors
    phoneNotRegistered,
    phoneAlreadyRegistered,
    inviteRejected,
    codeRejected,
    deviceLimit,
    tooFrequent,
    sendUncertain,
    loginFailed, // any other refusal
    inviteMalformed,
    getCodeFirst,
    waitForNewCode, // `seconds` until a new code can be asked for
};

struct LoginNotice {
    LoginNoticeKind kind = LoginNoticeKind::none;
    bool isError = false;
    std::string serviceText = {}; // LoginNoticeKind::serviceProblem: the service notice, if any
    std::int64_t seconds = 0; // LoginNoticeKind::waitForNewCode
    bool operator==(const LoginNotice&) const = default;
};

// The sign-in card's line as the page shows it.
[[nodiscard]] std::string loginNoticeText(const LoginNotice& notice);

// Whether a verified session was kept in the secret store.
struct SessionKeeping {
    bool kept = false;
    bool noStore = false; // the desktop has no secret store
};

// What the login asks of the rest of the model. The awaitable hooks hold the model
// weakly and do nothing once it is gone.
struct LoginHooks {
    // A service client with the bearer token, or without one.
    std::function<std::shared_ptr<ConsumerServiceClient>(std::optional<std::string> bearer)> makeClient;
    std::function<bool()> online;
    // What else the service information says (translation, dictionary, the latest client).
    std::function<void(const ConsumerServiceInfo&)> serviceInformed;
    // Keeps a verified session in the secret store (never called in demo mode).
    std::function<Awaitable<SessionKeeping>(ConsumerLoginSession session, std::string accountID)> keepSession;
    // Installs the signed-in account (which resets the login form first).
    std::function<void(std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot account, bool demo)>
        attach;
    // After the account was installed: its refresh and the account notice.
    std::function<Awaitable<void>(SessionKeeping keeping, bool demo)> signedIn;
};

// The page's own operations a sign-in ends in: the login's, unless a test scripts them.
struct LoginSteps {
    std::function<Awaitable<void>()> requestSMS;
    std::function<Awaitable<void>()> verifySMS;
};

// The signed-out half of the account: the login-service check, the login form and its
// rules, the SMS code's request and verification. UI thread; made by `AppModel::create`.
class Login : public std::enable_shared_from_this<Login> {
public:
    struct Collaborators {
        asio::any_io_executor blocking; // reads the computer's name
        MonotonicClock* monotonic = nullptr;
        const WallClock* wall = nullptr;
        std::string deviceID;
        // This computer's name before trimming (none: the name is empty).
        std::function<std::string()> hostName;
    };

    // While an account operation is busy, a sign-in waits this long at most, in steps.
    static constexpr auto kWaitStep = std::chrono::milliseconds{100};
    static constexpr int kWaitSteps = 150;
    static constexpr std::int64_t kRetryPenaltyMilliseconds = 60'000;

    [[nodiscard]] static std::shared_ptr<Login> create(ChangeSignal& changed, Collaborators collaborators,
        const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& fixtureSession,
        const Generation& accountGeneration, LoginHooks hooks);
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;

    [[nodiscard]] const Published<std::string>& phone() const noexcept { return m_phone; }
    [[nodiscard]] const Published<std::string>& code() const noexcept { return m_code; }
    [[nodiscard]] const Published<std::string>& intent() const noexcept { return m_intent; } // "login", "register"
    [[nodiscard]] const Published<std::string>& inviteCode() const noexcept { return m_inviteCode; }
    [[nodiscard]] const Published<std::string>& heardFrom() const noexcept { return m_heardFrom; }
    // The other intent the service suggested ("login", "register"; empty: none).
    [[nodiscard]] const Published<std::string>& suggest() const noexcept { return m_suggest; }
    [[nodiscard]] const Published<std::int64_t>& smsRetryAt() const noexcept { return m_smsRetryAt; } // ms since 1970
    [[nodiscard]] const Published<bool>& smsAvailable() const noexcept { return m_smsAvailable; }
    [[nodiscard]] const Published<bool>& demoMode() const noexcept { return m_demoMode; }
    // The one guard of sign-in, sign-out, deletion and the first restore.
    [[nodiscard]] const Published<bool>& busy() const noexcept { return m_busy; }
    [[nodiscard]] const Published<LoginNotice>& notice() const noexcept { return m_notice; }
    [[nodiscard]] const Published<std::optional<InviteOutcomeNotice>>& inviteOutcome() const noexcept
    {
        return m_inviteOutcome;
    }
    [[nodiscard]] const Published<int>& trialDays() const noexcept { return m_trialDays; }
    [[nodiscard]] const Published<int>& inviteBonusDays() const noexcept { return m_inviteBonusDays; }
    // Counts the sign-in attempts the page made that ended (with or without success).
    [[nodiscard]] std::int64_t attempts() const noexcept { return m_attempts; }
    [[nodiscard]] const std::optional<ConsumerSMSChallenge>& challenge() const noexcept { return m_challenge; }

    // A different phone number drops the SMS challenge and the typed code.
    void setPhone(std::string phone);
    // The page's intent with its extras: "login" drops the invite code and heardFrom;
    // "register" keeps them cleaned. An invalid invite code is dropped and refused with a
    // notice (false; the attempt counts as ended).
    [[nodiscard]] bool chooseIntent(
        std::optional<std::string> mode, const nlohmann::json* heardFrom, std::string_view inviteCode);
    // The page switched the form; without `keep` its line goes.
    void switchMode(std::string mode, bool keep);
    // One sign-in from the page: takes the phone and the code at once, then waits for a
    // busy account operation (kWaitSteps at most),
    // asks for a code when none is held, refuses without one, else verifies. Throws
    // Cancelled when its task is cancelled, and then the attempt does not count.
    [[nodiscard]] Awaitable<void> signIn(std::string phone, std::string code, LoginSteps steps);

    [[nodiscard]] Awaitable<void> checkService();
    [[nodiscard]] Awaitable<void> requestSMS();
    [[nodiscard]] Awaitable<void> verifySMS();
    // A challenge is held and the typed code is exactly six ASCII digits.
    [[nodiscard]] bool canVerifySMS() const;
    // The sign-in card's line when no code is pending: what the last service check found.
    [[nodiscard]] LoginNotice restingNotice() const;
    // The notice of a failed login request; may set `suggest`, `smsRetryAt` or
    // `smsAvailable` first.
    [[nodiscard]] LoginNotice failureNotice(const std::exception_ptr& error);

    // Account operations other than sign-in hold the same guard.
    void beginBusy() { m_busy = true; }
    void endBusy() { m_busy = false; }
    // The account changed: the form starts afresh.
    void accountChanged();

    // This computer's name as the service lists it: trimmed, at most 40 characters,
    // "电脑" when empty.
    [[nodiscard]] static std::string deviceNameFrom(std::string_view hostName);

private:
    friend struct LoginTesting;

    Login(ChangeSignal& changed, Collaborators collaborators,
        const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& fixtureSession,
        const Generation& accountGeneration, LoginHooks hooks);

    void refuseWithoutCode();

    static Awaitable<void> runCheck(std::weak_ptr<Login> weak);
    static Awaitable<void> runRequest(std::weak_ptr<Login> weak);
    static Awaitable<void> runVerify(std::weak_ptr<Login> weak);
    static Awaitable<void> runSignIn(std::weak_ptr<Login> weak, std::string phone, std::string code, LoginSteps steps);
    // Hands a token that will not be used back to the service.
    static Awaitable<void> handBack(std::shared_ptr<ConsumerServiceClient> issued);

    Collaborators m_c;
    const Published<std::optional<ConsumerAccountSnapshot>>& m_snapshot;
    const Published<bool>& m_fixtureSession;
    const Generation& m_accountGeneration;
    LoginHooks m_hooks;

    Published<std::string> m_phone;
    Published<std::string> m_code;
    Published<std::string> m_intent;
    Published<std::string> m_inviteCode;
    Published<std::string> m_heardFrom;
    Published<std::string> m_suggest;
    Published<std::int64_t> m_smsRetryAt;
    Published<bool> m_smsAvailable;
    Published<bool> m_demoMode;
    Published<bool> m_busy;
    Published<LoginNotice> m_notice;
    Published<std::optional<InviteOutcomeNotice>> m_inviteOutcome;
    Published<int> m_trialDays;
    Published<int> m_inviteBonusDays;
    std::int64_t m_attempts = 0;
    std::optional<ConsumerSMSChallenge> m_challenge;
};

} // namespace velmora

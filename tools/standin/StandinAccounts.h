#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "RouteTable.h"
#include "StandinWords.h"

namespace velmora::standin {

struct StandinState;

inline constexpr std::int64_t kDayMs = 86'400'000;

// The world the stand-in starts with (README.md, "The world").
inline constexpr std::string_view kSeededPhone = "13800138000";
inline constexpr std::string_view kSeededAccount = "standin-account-1";
// The seeded account's identifier in the fixture mode (--fixture), the one the
// application's development fixture accepts.
inline constexpr std::string_view kFixtureAccount = "native-fixture-user";
// The code the demo login accepts for every challenge; the application quotes it in its
// demo notices, so it cannot change.
inline constexpr std::string_view kDemoCode = "580917";

// One allowance of the current cycle, in the service's units (voice: characters; lookup:
// lookups).
struct StandinAllowance {
    std::int64_t freeUnits = 0; // what a cycle grants
    std::int64_t chargedDuringCycle = 0;
    std::int64_t availableUnits = 0;
};

enum class AllowanceKind { voice, lookup };

struct StandinCard {
    std::string id = {};
    std::string source = {}; // "signup", "referral"
    std::string reason = {}; // "welcome", "inviteRewarded"
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    std::optional<std::int64_t> usedAt = {};
    std::optional<std::string> invitee = {}; // the invited phone, masked
    nlohmann::json history = nlohmann::json::array(); // events: "issued", then "used"

    // "used", "expired" or "unused".
    [[nodiscard]] std::string state(std::int64_t nowMs) const;
    [[nodiscard]] nlohmann::json json(std::int64_t nowMs) const;
};

struct StandinDevice {
    std::string id = {};
    std::string name = {};
    std::int64_t expiresAt = 0; // the end of its session
};

struct StandinAccount {
    static constexpr std::size_t kMaxDevices = 2;

    std::string id = {};
    std::string phone = {};
    std::string status = "active";
    std::int64_t registeredAt = 0;
    std::int64_t trialEndsAt = 0;
    std::int64_t inviteBonusDays = 0; // days the trial gained from an invite
    std::int64_t cycleExpiresAt = 0;
    StandinAllowance voice;
    StandinAllowance lookup;
    std::vector<StandinCard> cards;
    std::map<std::string, std::string, std::less<>> cardUses; // request identifier -> card used
    std::string referralCode = {};
    std::int64_t invited = 0;
    std::int64_t rewarded = 0;
    std::int64_t pending = 0;
    std::int64_t capped = 0;
    std::vector<StandinDevice> devices; // at most kMaxDevices
    StandinWordList words;

    [[nodiscard]] bool inTrial(std::int64_t nowMs) const noexcept { return nowMs < trialEndsAt; }
    // Starts the next cycle (or cycles) once the current one has ended: the allowances are
    // granted afresh and nothing counts as charged.
    void advanceTo(std::int64_t nowMs);
    [[nodiscard]] StandinAllowance& allowance(AllowanceKind kind) noexcept;
    // During the trial nothing runs out: charges are counted but take nothing away.
    [[nodiscard]] bool canUse(AllowanceKind kind, std::int64_t nowMs);
    // Charges `units`; false, charging nothing, when fewer are available outside the trial.
    [[nodiscard]] bool charge(AllowanceKind kind, std::int64_t units, std::int64_t nowMs);
    // The reply of GET "v1/me".
    [[nodiscard]] nlohmann::json snapshotJson(std::int64_t nowMs);
    [[nodiscard]] std::string phoneMask() const;
    // Whether that device may sign in: it is signed in already, or a place is free.
    [[nodiscard]] bool hasRoomFor(std::string_view deviceId) const;
};

struct StandinSession {
    std::string token = {};
    std::string accountId = {};
    std::string deviceId = {};
    std::int64_t expiresAt = 0;
};

struct StandinChallenge {
    std::string id = {};
    std::string phone = {};
    std::string deviceId = {};
    std::string deviceName = {};
    std::string intent = {}; // "login" or "register"
    std::string code = {};
    std::int64_t expiresAt = 0;
    int attemptsLeft = 5; // wrong codes it survives
};

// An SMS the stand-in "sent": listed at GET "/_standin/sms" and printed on standard error.
struct StandinSms {
    std::string phone = {};
    std::string code = {};
    std::string challengeId = {};
    std::int64_t sentAt = 0;
};

// The accounts, their sessions and the SMS challenges. Used on the server's one thread.
class StandinAccounts {
public:
    static constexpr std::int64_t kSessionMs = 30 * kDayMs;

    // The seeded account (README.md) with the times set around `nowMs`, under the
    // identifier `id`.
    void seed(std::int64_t nowMs, std::string id = std::string{kSeededAccount});

    // The account of the request's bearer session, or null.
    [[nodiscard]] StandinAccount* accountFor(const StandinRequest& request, std::int64_t nowMs);
    // A live session of that token, or null (an expired one is forgotten).
    [[nodiscard]] const StandinSession* session(std::string_view token, std::int64_t nowMs);
    [[nodiscard]] StandinAccount* byPhone(std::string_view phone);
    // The account of that identifier, or null (deleted).
    [[nodiscard]] StandinAccount* byId(std::string_view accountId);
    [[nodiscard]] StandinAccount* byReferralCode(std::string_view code);

    // A new account in its trial, with a welcome card; `inviter` (when given) is rewarded.
    StandinAccount& registerPhone(std::string phone, StandinAccount* inviter, std::int64_t nowMs);
    // Signs the device in: replaces its earlier session on the account, or adds it.
    [[nodiscard]] const StandinSession& openSession(
        StandinAccount& account, const std::string& deviceId, const std::string& deviceName, std::int64_t nowMs);
    void closeSession(std::string_view token);
    // Signs a device out: its sessions end and it leaves the list. False when unknown.
    bool revokeDevice(StandinAccount& account, std::string_view deviceId);
    void remove(std::string_view accountId);

    // The accounts, sessions and counters as JSON (StandinWorldFile.h), and back: `restore`
    // replaces them only once the whole object has been read, and drops open challenges.
    [[nodiscard]] nlohmann::json saved() const;
    void restore(const nlohmann::json& json);

    std::map<std::string, StandinChallenge, std::less<>> challenges; // by identifier
    std::vector<StandinSms> outbox;
    std::map<std::string, std::int64_t, std::less<>> lastSmsAt; // by phone

private:
    StandinCard& issueCard(StandinAccount& account, std::string source, std::string reason, std::int64_t nowMs);

    std::map<std::string, StandinAccount, std::less<>> m_accounts; // by identifier
    std::map<std::string, StandinSession, std::less<>> m_sessions; // by token
    int m_registered = 0; // accounts made so far, for their identifiers
    int m_cards = 0; // cards issued so far, for their identifiers
};

using AccountHandler = std::function<StandinResponse(const StandinRequest&, StandinAccount&)>;

// The handler of a route for signed-in clients: it runs with the account of the request's
// session. The session check has let the request in, so the account is there; a request
// without one is answered 401 "UNAUTHORIZED" all the same.
[[nodiscard]] RouteHandler withAccount(StandinState& state, AccountHandler handler);

// GET "v1/service-info", the SMS login, the account snapshot, reset cards, devices,
// sign-out and account deletion; installs the session check of the route table.
void registerAccountRoutes(RouteTable& routes, StandinState& state);

} // namespace velmora::standin

/*
 * Plays the account side of the service: sign-in by SMS code, sessions, devices, allowances, reset
 * cards, referrals and deletion. registerAccountRoutes() seeds one account, installs the session
 * check and binds the routes. requestSms() stores a challenge, verifySms() spends it and opens a
 * session, and later requests reach their account through that session's token. The route handlers
 * hold the shared StandinState by reference, so it must outlive the route table. Cycles, cards,
 * sessions and challenges carry end times that are compared with the current time when they are
 * next looked at; no timer runs here.
 */
#include "StandinAccounts.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <random>
#include <utility>

#include "StandinService.h"
#include "service/AccountDeletion.h"
#include "service/HeardFromInput.h"
#include "service/SMSRequest.h"
#include "support/Digest.h"
#include "support/JsonFields.h"

namespace velmora::standin {

namespace {

constexpr std::int64_t kChallengeMs = 5 * 60 * 1000; // the code is valid for five minutes
constexpr std::int64_t kRetryAfterSeconds = 60; // the only interval the client accepts
constexpr std::int64_t kCycleMs = 30 * kDayMs;
constexpr std::int64_t kCardMs = 90 * kDayMs;
constexpr std::int64_t kTrialDays = 7;
constexpr std::int64_t kReferralBonusDays = 3;
constexpr std::int64_t kRewardCap = 10; // referrals beyond it are counted as capped
// `freeUnits` is the level that a new cycle or a reset card refills to, `availableUnits` what is
// left to spend, and `chargedDuringCycle` a running count of use.
constexpr StandinAllowance kFreshVoice{.freeUnits = 20'000, .chargedDuringCycle = 0, .availableUnits = 20'000};
constexpr StandinAllowance kFreshLookup{.freeUnits = 50, .chargedDuringCycle = 0, .availableUnits = 50};

nlohmann::json allowanceJson(const StandinAllowance& allowance, bool unlimited)
{
    auto json = nlohmann::json{{"availableUnits", allowance.availableUnits}, {"freeUnits", allowance.freeUnits},
        {"chargedDuringCycle", allowance.chargedDuringCycle}};
    // Outside a trial the key is left out, not sent as false.
    if (unlimited)
        json["unlimited"] = true;
    return json;
}

std::string randomDigits(std::size_t count)
{
    // One generator is seeded on the first call and shared by later ones. The result stays text
    // because a code may begin with zeros, as in "004217".
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> digit{0, 9};
    std::string digits;
    for (std::size_t i = 0; i < count; ++i)
        digits += static_cast<char>('0' + digit(generator));
    return digits;
}

std::string newToken()
{
    // Each UUID has 36 characters, 4 of them dashes. Without the dashes, which the token rule
    // would allow, the length is 4 + 2 × 32 = 68.
    auto token = "vst_" + randomUuid() + randomUuid();
    std::erase(token, '-');
    return token; // 68 letters, digits and "_": within the token rule
}

std::string maskPhone(std::string_view phone)
{
    // Seven is the 3 leading plus the 4 trailing characters that are kept, so the two parts cannot
    // overlap and `size() - 4` cannot wrap around. "13900000001" becomes "139****0001".
    if (phone.size() < 7)
        return std::string{phone};
    return std::string{phone.substr(0, 3)} + "****" + std::string{phone.substr(phone.size() - 4)};
}

} // namespace

// ---- Records ----

std::string StandinCard::state(std::int64_t nowMs) const
{
    // Use is tested before expiry, so a card that was used in time still reads "used" after its
    // end date. A card counts as expired from the very millisecond of `expiresAt`.
    if (usedAt)
        return "used";
    return nowMs >= expiresAt ? "expired" : "unused";
}

nlohmann::json StandinCard::json(std::int64_t nowMs) const
{
    auto json = nlohmann::json{{"id", id}, {"source", source}, {"issuedAt", issuedAt}, {"expiresAt", expiresAt},
        {"state", state(nowMs)}, {"reason", reason}, {"history", history}};
    if (usedAt)
        json["usedAt"] = *usedAt;
    if (invitee)
        json["invitee"] = *invitee;
    return json;
}

void StandinAccount::advanceTo(std::int64_t nowMs)
{
    // Within the running cycle nothing may change; without this return, each call would refill the
    // allowances. Methods that read or spend them call advanceTo() first, which is how a cycle
    // rolls over.
    if (nowMs < cycleExpiresAt)
        return;
    // Whole cycles are added so that the boundaries keep their rhythm after a long pause: with an
    // end at day 30 and a call at day 95, the end moves to 60, 90 and then 120.
    while (cycleExpiresAt <= nowMs)
        cycleExpiresAt += kCycleMs;
    // The refill happens once, however many cycles have passed, and it assigns instead of adding,
    // so unused units are not carried over.
    for (auto* feature : {&voice, &lookup}) {
        feature->chargedDuringCycle = 0;
        feature->availableUnits = feature->freeUnits;
    }
}

StandinAllowance& StandinAccount::allowance(AllowanceKind kind) noexcept
{
    return kind == AllowanceKind::voice ? voice : lookup;
}

bool StandinAccount::canUse(AllowanceKind kind, std::int64_t nowMs)
{
    advanceTo(nowMs);
    // This asks for more than zero units and reserves none. With 5 units left it answers true, yet
    // a charge() of 10 is still refused.
    return inTrial(nowMs) || allowance(kind).availableUnits > 0;
}

bool StandinAccount::charge(AllowanceKind kind, std::int64_t units, std::int64_t nowMs)
{
    advanceTo(nowMs);
    auto& feature = allowance(kind);
    // During a trial the units are counted as charged but not taken from what is available. After
    // it, a charge that exceeds the rest is refused whole, with both figures unchanged.
    if (!inTrial(nowMs)) {
        if (feature.availableUnits < units)
            return false;
        feature.availableUnits -= units;
    }
    feature.chargedDuringCycle += units;
    return true;
}

bool StandinAccount::hasRoomFor(std::string_view deviceId) const
{
    // The asking device is left out of the count, so a known computer can sign in again on a full
    // account. With A and B on an account with two places, A counts one other device and fits,
    // while C counts two and does not.
    const auto others = std::count_if(
        devices.begin(), devices.end(), [&](const StandinDevice& device) { return device.id != deviceId; });
    return static_cast<std::size_t>(others) < kMaxDevices;
}

std::string StandinAccount::phoneMask() const
{
    return maskPhone(phone);
}

nlohmann::json StandinAccount::snapshotJson(std::int64_t nowMs)
{
    // Comes before anything is read, so that a cycle that has run out is shown already renewed. It
    // is the reason this method is not const.
    advanceTo(nowMs);
    const bool trial = inTrial(nowMs);
    auto quota = nlohmann::json{{"phase", trial ? "trial" : "standard"}, {"trialEndsAt", trialEndsAt},
        {"cycle", {{"expiresAt", cycleExpiresAt}}}, {"voice", allowanceJson(voice, trial)},
        {"lookup", allowanceJson(lookup, trial)}};

    // Counts the cards still open to use and finds the earliest end among them. value_or() lets
    // the first such card stand as its own minimum, and with no unused card `nextExpiresAt` is
    // left out of the reply.
    std::int64_t unused = 0;
    std::optional<std::int64_t> nextExpiresAt;
    for (const auto& card : cards) {
        if (card.state(nowMs) != "unused")
            continue;
        ++unused;
        nextExpiresAt = std::min(nextExpiresAt.value_or(card.expiresAt), card.expiresAt);
    }
    auto cardSummary = nlohmann::json{{"unused", unused}};
    if (nextExpiresAt)
        cardSummary["nextExpiresAt"] = *nextExpiresAt;

    return {
        {"account", {{"id", id}, {"phoneMask", phoneMask()}, {"registeredAt", registeredAt}, {"status", status}}},
        {"quota", std::move(quota)},
        {"trial", {{"endsAt", trialEndsAt}, {"active", trial}, {"inviteBonusDays", inviteBonusDays}}},
        {"cards", std::move(cardSummary)},
        {"referral",
            {{"code", referralCode}, {"invited", invited}, {"rewarded", rewarded}, {"pending", pending},
                {"capped", capped}, {"inviteBonusDays", kReferralBonusDays}}},
    };
}

// ---- The store ----

void StandinAccounts::seed(std::int64_t nowMs, std::string id)
{
    StandinAccount account;
    account.id = std::move(id);
    account.phone = std::string{kSeededPhone};
    // Registered 40 days ago with a 7-day trial, the account left its trial 33 days ago, so
    // charges and reset cards work on it from the start.
    account.registeredAt = nowMs - 40 * kDayMs;
    account.trialEndsAt = account.registeredAt + kTrialDays * kDayMs; // long over
    account.cycleExpiresAt = nowMs + 20 * kDayMs;
    // The figures agree with each other: 20,000 − 1,234 = 18,766 here and 50 − 8 = 42 below.
    account.voice = {.freeUnits = 20'000, .chargedDuringCycle = 1'234, .availableUnits = 18'766};
    account.lookup = {.freeUnits = 50, .chargedDuringCycle = 8, .availableUnits = 42};
    account.referralCode = "MOCHUAN1";
    // Three invited are two rewarded and one pending; the two rewarded ones match the two referral
    // cards below.
    account.invited = 3;
    account.rewarded = 2;
    account.pending = 1;

    const auto issued = [](std::int64_t at) { return nlohmann::json::array({{{"kind", "issued"}, {"at", at}}}); };
    // Issued 40 days ago for 90 days, this card has 50 days left. That is sooner than the 75 days
    // of the third card, so useResetCard() takes this one first.
    StandinCard welcome{.id = "standin-card-1",
        .source = "signup",
        .reason = "welcome",
        .issuedAt = account.registeredAt,
        .expiresAt = account.registeredAt + kCardMs};
    welcome.history = issued(welcome.issuedAt);
    StandinCard rewardUsed{.id = "standin-card-2",
        .source = "referral",
        .reason = "inviteRewarded",
        .issuedAt = nowMs - 30 * kDayMs,
        .expiresAt = nowMs + 60 * kDayMs,
        .usedAt = nowMs - 12 * kDayMs,
        .invitee = "137****0002"};
    rewardUsed.history = issued(rewardUsed.issuedAt);
    rewardUsed.history.push_back({{"kind", "used"}, {"at", *rewardUsed.usedAt},
        {"before", {{"voice", 120}, {"lookup", 0}}}, {"after", {{"voice", 20'000}, {"lookup", 50}}}});
    StandinCard reward{.id = "standin-card-3",
        .source = "referral",
        .reason = "inviteRewarded",
        .issuedAt = nowMs - 15 * kDayMs,
        .expiresAt = nowMs + 75 * kDayMs,
        .invitee = "139****0001"};
    reward.history = issued(reward.issuedAt);
    StandinCard expired{.id = "standin-card-4",
        .source = "campaign",
        .reason = "promotion",
        .issuedAt = nowMs - 120 * kDayMs,
        .expiresAt = nowMs - 30 * kDayMs};
    expired.history = issued(expired.issuedAt);
    account.cards = {welcome, rewardUsed, reward, expired};

    account.devices.push_back(
        {.id = "standin-device-office", .name = "办公室的台式机", .expiresAt = nowMs + 20 * kDayMs});
    account.words.seed(
        {{.id = "standin-word-1", .text = "墨川", .kind = "产品名", .updatedAt = nowMs - 20 * kDayMs},
            {.id = "standin-word-2", .text = "Kubernetes", .kind = "专业词", .updatedAt = nowMs - 20 * kDayMs}},
        1);

    // The counters continue after the seeded records: the next registration becomes
    // "standin-account-2" with the code "MOCHUAN2", and the next card "standin-card-5".
    m_registered = 1;
    m_cards = 4;
    m_accounts.insert_or_assign(account.id, std::move(account));
}

// Returns null when there is no accepted token, no live session for it or no account behind it;
// withAccount() turns each of these into a 401.
StandinAccount* StandinAccounts::accountFor(const StandinRequest& request, std::int64_t nowMs)
{
    if (!request.bearer)
        return nullptr;
    const auto* live = session(*request.bearer, nowMs);
    if (!live)
        return nullptr;
    const auto found = m_accounts.find(live->accountId);
    return found == m_accounts.end() ? nullptr : &found->second;
}

const StandinSession* StandinAccounts::session(std::string_view token, std::int64_t nowMs)
{
    const auto found = m_sessions.find(token);
    if (found == m_sessions.end())
        return nullptr;
    // Lapsed sessions are removed when somebody asks for them, as are those whose account is gone.
    // The pointer returned below refers to the stored entry and must not be used once that session
    // is erased.
    if (nowMs >= found->second.expiresAt || !m_accounts.contains(found->second.accountId)) {
        m_sessions.erase(found);
        return nullptr;
    }
    return &found->second;
}

StandinAccount* StandinAccounts::byId(std::string_view accountId)
{
    const auto found = m_accounts.find(accountId);
    return found == m_accounts.end() ? nullptr : &found->second;
}

// Accounts are keyed by their id, so a phone number is found by walking through them. Null means
// that the number is not registered.
StandinAccount* StandinAccounts::byPhone(std::string_view phone)
{
    for (auto& [id, account] : m_accounts) {
        if (account.phone == phone)
            return &account;
    }
    return nullptr;
}

StandinAccount* StandinAccounts::byReferralCode(std::string_view code)
{
    for (auto& [id, account] : m_accounts) {
        if (account.referralCode == code)
            return &account;
    }
    return nullptr;
}

StandinCard& StandinAccounts::issueCard(
    StandinAccount& account, std::string source, std::string reason, std::int64_t nowMs)
{
    // The number comes from one counter for the whole store, so card ids do not repeat between
    // accounts.
    StandinCard card{.id = "standin-card-" + std::to_string(++m_cards),
        .source = std::move(source),
        .reason = std::move(reason),
        .issuedAt = nowMs,
        .expiresAt = nowMs + kCardMs};
    card.history.push_back({{"kind", "issued"}, {"at", nowMs}});
    // The caller gets the stored card itself and can still complete it, as registerPhone() does
    // with `invitee`.
    return account.cards.emplace_back(std::move(card));
}

// Creates the account without looking for an existing one with this number, so the caller has to
// check byPhone() first. `inviter` may be null, which means a registration without an invite.
StandinAccount& StandinAccounts::registerPhone(std::string phone, StandinAccount* inviter, std::int64_t nowMs)
{
    const auto number = std::to_string(++m_registered);
    StandinAccount account;
    account.id = "standin-account-" + number;
    account.phone = std::move(phone);
    account.registeredAt = nowMs;
    account.inviteBonusDays = inviter ? kReferralBonusDays : 0;
    // The trial lasts 7 days, or 7 + 3 = 10 with an inviter.
    account.trialEndsAt = nowMs + (kTrialDays + account.inviteBonusDays) * kDayMs;
    account.cycleExpiresAt = nowMs + kCycleMs;
    account.voice = kFreshVoice;
    account.lookup = kFreshLookup;
    account.referralCode = "MOCHUAN" + number;
    issueCard(account, "signup", "welcome", nowMs);

    if (inviter) {
        // `invited` counts each invited registration, while the reward stops at the cap: the
        // eleventh rewardable invite leaves `rewarded` at 10, raises `capped` to 1 and issues no
        // card. The inviter is updated before the new account enters the store, so the pointer is
        // used while the store is unchanged.
        ++inviter->invited;
        if (inviter->rewarded < kRewardCap) {
            ++inviter->rewarded;
            issueCard(*inviter, "referral", "inviteRewarded", nowMs).invitee = account.phoneMask();
        } else {
            ++inviter->capped;
        }
    }
    // The key is copied out first, because the account is moved from in the same call.
    auto id = account.id;
    return m_accounts.insert_or_assign(std::move(id), std::move(account)).first->second;
}

const StandinSession& StandinAccounts::openSession(
    StandinAccount& account, const std::string& deviceId, const std::string& deviceName, std::int64_t nowMs)
{
    // One session per device: signing in again replaces the earlier one.
    std::erase_if(m_sessions,
        [&](const auto& entry) { return entry.second.accountId == account.id && entry.second.deviceId == deviceId; });
    // The session and the device entry get the same end time, so signing in again renews both.
    const auto expiresAt = nowMs + kSessionMs;
    const auto device = std::find_if(account.devices.begin(), account.devices.end(),
        [&](const StandinDevice& known) { return known.id == deviceId; });
    // A known device is overwritten in place with its new name and end time and takes no further
    // place. The device limit is not tested here; callers ask hasRoomFor() beforehand.
    if (device == account.devices.end())
        account.devices.push_back({.id = deviceId, .name = deviceName, .expiresAt = expiresAt});
    else
        *device = {.id = deviceId, .name = deviceName, .expiresAt = expiresAt};

    StandinSession session{.token = newToken(), .accountId = account.id, .deviceId = deviceId, .expiresAt = expiresAt};
    auto token = session.token;
    return m_sessions.insert_or_assign(std::move(token), std::move(session)).first->second;
}

void StandinAccounts::closeSession(std::string_view token)
{
    const auto found = m_sessions.find(token);
    if (found == m_sessions.end())
        return;
    // A copy, because the account and device ids are still needed after the entry is erased. An
    // unknown token has already returned above without any change.
    const auto session = found->second;
    m_sessions.erase(found);
    // A signed-out computer no longer takes one of the account's two places.
    if (const auto account = m_accounts.find(session.accountId); account != m_accounts.end()) {
        std::erase_if(
            account->second.devices, [&](const StandinDevice& device) { return device.id == session.deviceId; });
    }
}

bool StandinAccounts::revokeDevice(StandinAccount& account, std::string_view deviceId)
{
    const auto removed
        = std::erase_if(account.devices, [&](const StandinDevice& device) { return device.id == deviceId; });
    // False tells the route to answer 404, and no session is touched in that case.
    if (removed == 0)
        return false;
    // The device's sessions go with it; otherwise its token would keep working after the place was
    // given up.
    std::erase_if(m_sessions,
        [&](const auto& entry) { return entry.second.accountId == account.id && entry.second.deviceId == deviceId; });
    return true;
}

void StandinAccounts::remove(std::string_view accountId)
{
    // Sessions are dropped together with the account, so its tokens fail at once. An id that is
    // not in the store changes nothing there.
    std::erase_if(m_sessions, [&](const auto& entry) { return entry.second.accountId == accountId; });
    if (const auto found = m_accounts.find(accountId); found != m_accounts.end())
        m_accounts.erase(found);
}

// ---- Routes ----

namespace {

// A key with neither type nor presence given is a required string, by the defaults of BodyKey. The
// arrays are at namespace scope because the routes keep only a span over them.
constexpr std::array kSmsBody{
    BodyKey{.name = "phone"},
    BodyKey{.name = "deviceId"},
    BodyKey{.name = "deviceName"},
    BodyKey{.name = "intent", .presence = Presence::optional},
    BodyKey{.name = "inviteCode", .presence = Presence::optional},
};
constexpr std::array kVerificationBody{
    BodyKey{.name = "challengeId"},
    BodyKey{.name = "code"},
    BodyKey{.name = "deviceId"},
    BodyKey{.name = "inviteCode", .presence = Presence::optional},
    BodyKey{.name = "heardFrom", .presence = Presence::optional},
};
constexpr std::array kCardUseBody{BodyKey{.name = "requestId"}};
constexpr std::array kDeletionBody{BodyKey{.name = "confirm"}};

std::optional<std::string> optionalText(const nlohmann::json& body, const char* key)
{
    // A present value is known to be a string, since the route's key check ran before the handler.
    // An empty string is still a value here, distinct from an absent key.
    const auto found = body.find(key);
    return found == body.end() ? std::nullopt : std::optional{found->get<std::string>()};
}

// The invite code of a registration: nothing for an absent or empty code, else the account
// whose referral code it is (null: no such code).
struct Invite {
    bool given = false;
    StandinAccount* inviter = nullptr;
};

Invite inviteOf(StandinAccounts& accounts, const std::optional<std::string>& code)
{
    if (!code || code->empty())
        return {};
    return {.given = true, .inviter = accounts.byReferralCode(*code)};
}

StandinResponse serviceInfo(const StandinState& state)
{
    // Demo mode swaps two capabilities: it offers the demo login and withdraws registration.
    nlohmann::json info{{"capabilities",
                            {{"smsLogin", true}, {"registration", !state.demo}, {"demoLogin", state.demo},
                                {"translate", true}, {"dictionary", true}}},
        {"program", {{"trialDays", kTrialDays}, {"referralBonusDays", kReferralBonusDays}}}};
    if (state.latestClient)
        info["latestClient"] = *state.latestClient;
    return StandinResponse::json(200, info);
}

StandinResponse requestSms(StandinState& state, const StandinRequest& request)
{
    const auto& body = request.json;
    // The route's key check guarantees that the required keys exist and are strings, so at() and
    // get() cannot fail here; what remains to test is their content.
    const auto phone = body.at("phone").get<std::string>();
    const auto deviceId = body.at("deviceId").get<std::string>();
    const auto intent = optionalText(body, "intent").value_or("login");
    const auto inviteCode = optionalText(body, "inviteCode");
    if (!isPhoneNumber(phone))
        return StandinResponse::badRequest("phone", "value");
    if (!isIdentifier(deviceId))
        return StandinResponse::badRequest("deviceId", "value");
    if (intent != "login" && intent != "register")
        return StandinResponse::badRequest("intent", "value");
    // An absent intent means "login", so an invite code without an explicit "register" is refused,
    // even an empty one.
    if (inviteCode && intent != "register")
        return StandinResponse::badRequest("inviteCode", "unexpected");

    // Read once, so that the challenge's end, the waiting time and the outbox entry refer to the
    // same moment.
    const auto now = state.nowMs();
    auto& accounts = state.accounts;
    StandinChallenge challenge{.id = randomUuid(),
        .phone = phone,
        .deviceId = deviceId,
        .deviceName = body.at("deviceName").get<std::string>(),
        .intent = intent,
        .expiresAt = now + kChallengeMs};
    if (state.demo) {
        // No SMS goes out and any number will do: the code is the one the application quotes.
        challenge.code = std::string{kDemoCode};
    } else {
        // The wait runs per phone number from the last SMS actually sent: after one at 0 ms, a
        // request at 59,999 ms is refused and one at 60,000 ms passes. Refused requests do not
        // prolong it, because `lastSmsAt` is written only once the checks below have passed.
        if (const auto last = accounts.lastSmsAt.find(phone);
            last != accounts.lastSmsAt.end() && now < last->second + kRetryAfterSeconds * 1000)
            return StandinResponse::error(429, "RATE_LIMITED");
        const auto* account = accounts.byPhone(phone);
        if (intent == "login" && !account)
            return StandinResponse::error(404, "PHONE_NOT_REGISTERED");
        if (intent == "register" && account)
            return StandinResponse::error(409, "PHONE_ALREADY_REGISTERED");
        // A wrong invite code is reported before an SMS goes out. The code is not kept in the
        // challenge, so verifySms() takes it from its own request and looks it up again.
        if (const auto invite = inviteOf(accounts, inviteCode); invite.given && !invite.inviter)
            return StandinResponse::error(400, "INVITE_CODE_INVALID");
        challenge.code = randomDigits(6);
        accounts.lastSmsAt.insert_or_assign(phone, now);
        accounts.outbox.push_back({.phone = phone, .code = challenge.code, .challengeId = challenge.id, .sentAt = now});
        // The SMS itself, for whoever runs the stand-in by hand.
        std::cerr << "velmora-standin: SMS to " << maskPhone(phone) << ": code " << challenge.code << std::endl;
    }
    // Clears out challenges that nobody completed; verifySms() removes an expired one only when
    // its own id is presented.
    std::erase_if(accounts.challenges, [now](const auto& entry) { return now >= entry.second.expiresAt; });
    // Built before the challenge is moved into the store below, as it reads from it.
    const auto reply = nlohmann::json{
        {"challengeId", challenge.id}, {"expiresAt", challenge.expiresAt}, {"retryAfterSeconds", kRetryAfterSeconds}};
    auto id = challenge.id;
    accounts.challenges.insert_or_assign(std::move(id), std::move(challenge));
    return StandinResponse::json(200, reply);
}

StandinResponse verifySms(StandinState& state, const StandinRequest& request)
{
    const auto& body = request.json;
    const auto challengeId = body.at("challengeId").get<std::string>();
    const auto code = body.at("code").get<std::string>();
    const auto deviceId = body.at("deviceId").get<std::string>();
    const auto inviteCode = optionalText(body, "inviteCode");
    const auto heardFrom = optionalText(body, "heardFrom");
    // Malformed input is refused before the challenge is looked up and so costs no attempt.
    if (!isUuid(challengeId))
        return StandinResponse::badRequest("challengeId", "value");
    if (!isSMSCode(code))
        return StandinResponse::badRequest("code", "value");
    if (!isIdentifier(deviceId))
        return StandinResponse::badRequest("deviceId", "value");
    if (heardFrom
        && std::find(HeardFromInput::kChoices.begin(), HeardFromInput::kChoices.end(), *heardFrom)
            == HeardFromInput::kChoices.end())
        return StandinResponse::badRequest("heardFrom", "value");

    const auto now = state.nowMs();
    auto& accounts = state.accounts;
    const auto found = accounts.challenges.find(challengeId);
    // An unknown, an expired and another device's challenge get the same answer. Only the expired
    // one is erased; a request from the wrong device leaves the challenge, and its attempts, to
    // the device that asked for it.
    if (found == accounts.challenges.end() || now >= found->second.expiresAt || found->second.deviceId != deviceId) {
        if (found != accounts.challenges.end() && now >= found->second.expiresAt)
            accounts.challenges.erase(found);
        return StandinResponse::error(400, "OTP_INVALID");
    }
    auto& challenge = found->second;
    // Only a registration carries an invite code and the heard-from answer; the demo takes
    // them and registers nobody.
    const bool registerIntent = challenge.intent == "register";
    // `registerIntent` is what the client asked for, `registering` whether an account will be
    // made. They differ in the demo, where a registration signs in to the seeded account.
    const bool registering = registerIntent && !state.demo;
    // Tested before the code, so a request with keys that do not belong to a login uses up no
    // attempt.
    if (!registerIntent && (inviteCode || heardFrom))
        return StandinResponse::badRequest(inviteCode ? "inviteCode" : "heardFrom", "unexpected");
    if (code != challenge.code) {
        // Each wrong code costs one attempt, and the last one erases the challenge, after which
        // even the right code is answered with "OTP_INVALID".
        if (--challenge.attemptsLeft <= 0)
            accounts.challenges.erase(found); // spent: the user asks for a new code
        return StandinResponse::error(400, "OTP_INVALID");
    }

    // Who signs in: in the demo the seeded account (made again after a deletion), else the
    // phone's account, or a new one for a registration.
    StandinAccount* account = nullptr;
    Invite invite;
    if (state.demo) {
        // The phone number in the challenge plays no part here: whichever number was typed, the
        // demo leads to the seeded one.
        account = accounts.byPhone(kSeededPhone);
        if (!account)
            account = &accounts.registerPhone(std::string{kSeededPhone}, nullptr, now);
    } else if (registering) {
        // Checked again although requestSms() did so, because the number may have been registered
        // through another challenge in the meantime.
        if (accounts.byPhone(challenge.phone))
            return StandinResponse::error(409, "PHONE_ALREADY_REGISTERED");
        invite = inviteOf(accounts, inviteCode);
        // The challenge survives this refusal, so the same SMS code can be sent again with a
        // corrected invite code or none.
        if (invite.given && !invite.inviter)
            return StandinResponse::error(400, "INVITE_CODE_INVALID");
    } else {
        account = accounts.byPhone(challenge.phone);
        // Possible when the account was deleted between the SMS and the code.
        if (!account)
            return StandinResponse::error(404, "PHONE_NOT_REGISTERED");
    }
    if (account) {
        if (!account->hasRoomFor(deviceId))
            return StandinResponse::error(403, "DEVICE_LIMIT"); // the challenge stays for another try
    } else {
        // The account is made after the last refusal, so a failed sign-in leaves none behind.
        // Being new, it has no devices and needs no limit check.
        account = &accounts.registerPhone(challenge.phone, invite.inviter, now);
    }

    // Copied because `challenge` refers to the entry that the next line erases. Erasing it makes a
    // code good for one sign-in.
    const auto deviceName = challenge.deviceName;
    accounts.challenges.erase(found);
    const auto& session = accounts.openSession(*account, deviceId, deviceName, now);
    auto reply = nlohmann::json{{"token", session.token}, {"expiresAt", session.expiresAt}};
    // The reply tells a registration what became of its invite; a login gets no such key. In the
    // demo `inviter` stays null, so the state is "none" whatever code was sent.
    if (registerIntent)
        reply["invite"] = invite.inviter ? nlohmann::json{{"state", "accepted"}, {"reason", "TRIAL_EXTENDED"}}
                                         : nlohmann::json{{"state", "none"}};
    return StandinResponse::json(200, reply);
}

StandinResponse useResetCard(StandinState& state, StandinAccount& account, const std::string& requestId)
{
    const auto now = state.nowMs();
    // A cycle that is due rolls over first; otherwise a card could be spent on an allowance that
    // was about to be refilled anyway.
    account.advanceTo(now);
    // Reads the account anew at each call, which is why it can supply the figures both before and
    // after the refill.
    const auto quota = [&account] {
        return nlohmann::json{{"voice", account.voice.availableUnits}, {"lookup", account.lookup.availableUnits}};
    };
    // A request sent again (its reply was lost) uses no second card.
    if (const auto done = account.cardUses.find(requestId); done != account.cardUses.end())
        return StandinResponse::json(200, {{"cardId", done->second}, {"quota", quota()}});
    // charge() takes nothing from the available units during a trial, so no card is spent then. A
    // repeated request was answered above, before this test.
    if (account.inTrial(now))
        return StandinResponse::error(409, "CARD_TRIAL_PERIOD");
    StandinCard* next = nullptr;
    for (auto& card : account.cards) {
        // Picks the unused card that ends soonest, so that fewer go to waste. With equal end times
        // the one stored first is kept.
        if (card.state(now) == "unused" && (!next || card.expiresAt < next->expiresAt))
            next = &card;
    }
    if (!next)
        return StandinResponse::error(409, "NO_RESET_CARD");
    // Must be taken before the refill below, or the history would show the same figures twice.
    const auto before = quota();
    // The card lifts what is available back to the free level. It leaves `chargedDuringCycle` and
    // the end of the cycle as they are.
    account.voice.availableUnits = account.voice.freeUnits;
    account.lookup.availableUnits = account.lookup.freeUnits;
    next->usedAt = now;
    next->history.push_back({{"kind", "used"}, {"at", now}, {"before", before}, {"after", quota()}});
    // This entry is what makes a repeated `requestId` return the same card instead of using
    // another.
    account.cardUses.insert_or_assign(requestId, next->id);
    return StandinResponse::json(200, {{"cardId", next->id}, {"quota", quota()}});
}

// The route table does not check headers, tokens or keys for these routes, so each handler reads
// its body through JsonFields and answers a decoding error with 400 "BAD_CONTROL".
void registerAccountControlRoutes(RouteTable& routes, StandinState& state)
{
    // The SMS the stand-in sent, oldest first (none in the demo).
    routes.add("GET", "/_standin/sms", kControlRoute, [&state](const StandinRequest&) {
        auto messages = nlohmann::json::array();
        for (const auto& sms : state.accounts.outbox)
            messages.push_back(
                {{"phone", sms.phone}, {"code", sms.code}, {"challengeId", sms.challengeId}, {"sentAt", sms.sentAt}});
        return StandinResponse::json(200, {{"messages", messages}});
    });

    // A session without the SMS round, for tests: {"phone"?, "deviceId"?, "deviceName"?}
    // signs that device in to the phone's account (default: the seeded account and the
    // device "standin-test-device") under the same device limit as a login.
    routes.add("POST", "/_standin/session", kControlRoute, [&state](const StandinRequest& request) {
        try {
            // A request without a body arrives as null JSON and is taken as an empty object, so
            // the defaults apply throughout.
            const auto body = request.json.is_null() ? nlohmann::json::object() : request.json;
            const JsonFields fields{body, "session"};
            auto* account = state.accounts.byPhone(fields.optionalString("phone").value_or(std::string{kSeededPhone}));
            if (!account)
                return StandinResponse::error(404, "PHONE_NOT_REGISTERED");
            const auto deviceId = fields.optionalString("deviceId").value_or("standin-test-device");
            if (!isIdentifier(deviceId))
                throw fields.error("deviceId", "breaks the identifier rule");
            // The limit has to be tested here, as openSession() adds the device without asking.
            if (!account->hasRoomFor(deviceId))
                return StandinResponse::error(403, "DEVICE_LIMIT");
            const auto& session = state.accounts.openSession(
                *account, deviceId, fields.optionalString("deviceName").value_or("测试电脑"), state.nowMs());
            return StandinResponse::json(
                200, {{"token", session.token}, {"expiresAt", session.expiresAt}, {"accountId", account->id}});
        } catch (const JsonDecodeError& problem) {
            return StandinResponse::json(400, {{"error", {{"code", "BAD_CONTROL"}, {"message", problem.what()}}}});
        }
    });

    // Sets what is left of an account's allowances: {"phone"?, "voice"?, "lookup"?}.
    routes.add("POST", "/_standin/quota", kControlRoute, [&state](const StandinRequest& request) {
        try {
            const JsonFields fields{request.json, "quota"};
            auto* account = state.accounts.byPhone(fields.optionalString("phone").value_or(std::string{kSeededPhone}));
            if (!account)
                return StandinResponse::error(404, "NO_SUCH_ACCOUNT");
            // Without this, a rollover already due would overwrite the values set here at the next
            // access.
            account->advanceTo(state.nowMs());
            // Just the allowances named in the body change. `freeUnits` stays, so the next cycle
            // or a reset card brings back the usual level.
            if (const auto voice = fields.optionalInt64("voice"))
                account->voice.availableUnits = *voice;
            if (const auto lookup = fields.optionalInt64("lookup"))
                account->lookup.availableUnits = *lookup;
            return StandinResponse::json(
                200, {{"voice", account->voice.availableUnits}, {"lookup", account->lookup.availableUnits}});
        } catch (const JsonDecodeError& problem) {
            return StandinResponse::json(400, {{"error", {{"code", "BAD_CONTROL"}, {"message", problem.what()}}}});
        }
    });
}

} // namespace

RouteHandler withAccount(StandinState& state, AccountHandler handler)
{
    // The account is looked up at each request, not when the route is registered, so a handler
    // does not run for an account that has since been deleted. The handler receives it by
    // reference and need not test for null.
    return [&state, handler = std::move(handler)](const StandinRequest& request) {
        auto* account = state.accounts.accountFor(request, state.nowMs());
        return account ? handler(request, *account) : StandinResponse::error(401, "UNAUTHORIZED");
    };
}

void registerAccountRoutes(RouteTable& routes, StandinState& state)
{
    state.accounts.seed(state.nowMs(), std::string{state.fixture ? kFixtureAccount : kSeededAccount});
    // Replaces the default that accepts any well-formed token. The lookup also drops a lapsed
    // session, so a token is refused from the moment its session ends.
    routes.setSessionCheck(
        [&state](std::string_view token) { return state.accounts.session(token, state.nowMs()) != nullptr; });
    registerAccountControlRoutes(routes, state);

    // Read before sign-in and by the signed-in account refresh alike.
    routes.add("GET", "/v1/service-info", {.authorization = Authorization::optional},
        [&state](const StandinRequest&) { return serviceInfo(state); });

    routes.add("POST", "/v1/auth/sms",
        {.authorization = Authorization::none, .body = RequestBody::object, .keys = kSmsBody},
        [&state](const StandinRequest& request) { return requestSms(state, request); });
    routes.add("POST", "/v1/auth/session",
        {.authorization = Authorization::none, .body = RequestBody::object, .keys = kVerificationBody},
        [&state](const StandinRequest& request) { return verifySms(state, request); });

    // Empty rules stand for the defaults of RouteRules: a valid bearer token and no body.
    routes.add("GET", "/v1/me", {}, withAccount(state, [&state](const StandinRequest&, StandinAccount& account) {
        return StandinResponse::json(200, account.snapshotJson(state.nowMs()));
    }));

    // Newest card first.
    routes.add(
        "GET", "/v1/reset-cards", {}, withAccount(state, [&state](const StandinRequest&, StandinAccount& account) {
            const auto now = state.nowMs();
            std::vector<const StandinCard*> cards;
            for (const auto& card : account.cards)
                cards.push_back(&card);
            // Sorts pointers, so the order inside the account stays as it is. Cards issued at the
            // same moment keep their stored order, because the sort is stable.
            std::stable_sort(cards.begin(), cards.end(),
                [](const StandinCard* a, const StandinCard* b) { return a->issuedAt > b->issuedAt; });
            auto items = nlohmann::json::array();
            for (const auto* card : cards)
                items.push_back(card->json(now));
            return StandinResponse::json(200, {{"items", items}});
        }));
    routes.add("POST", "/v1/reset-cards/use", {.body = RequestBody::object, .keys = kCardUseBody},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            const auto requestId = request.json.at("requestId").get<std::string>();
            if (!isIdentifier(requestId))
                return StandinResponse::badRequest("requestId", "value");
            return useResetCard(state, account, requestId);
        }));

    // The computer asking is marked current; the others are marked not current.
    routes.add(
        "GET", "/v1/devices", {}, withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            // The bearer is set here, since withAccount() found the account through it. Its
            // session names the device that is asking.
            const auto* session = state.accounts.session(*request.bearer, state.nowMs());
            auto items = nlohmann::json::array();
            for (const auto& device : account.devices)
                items.push_back({{"id", device.id}, {"name", device.name}, {"expiresAt", device.expiresAt},
                    {"current", session && device.id == session->deviceId}});
            return StandinResponse::json(200, {{"items", items}});
        }));
    routes.add("DELETE", "/v1/devices/:id", {},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            const auto& id = request.parameters.at("id");
            if (!isIdentifier(id))
                return StandinResponse::badRequest("id", "value");
            // A computer may revoke itself: the request still gets its answer, but its session is
            // gone and the next one is refused with 401.
            if (!state.accounts.revokeDevice(account, id))
                return StandinResponse::error(404, "DEVICE_NOT_FOUND");
            return StandinResponse::json(200, {{"id", id}, {"revoked", true}});
        }));

    // Needs the token and not the account, so it does without withAccount(). The default rule
    // requires a bearer token, which makes the dereference below valid.
    routes.add("DELETE", "/v1/session", {}, [&state](const StandinRequest& request) {
        state.accounts.closeSession(*request.bearer);
        return StandinResponse::json(200, {{"signedOut", true}});
    });

    routes.add("DELETE", "/v1/account", {.body = RequestBody::object, .keys = kDeletionBody},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            // Anything but the exact confirmation text is refused before tasks or account are
            // touched.
            if (request.json.at("confirm").get<std::string>() != kAccountDeletionConfirmation)
                return StandinResponse::badRequest("confirm", "value");
            // A copy, because `account` refers to an object that remove() destroys, and its id is
            // needed for both calls.
            const auto id = account.id; // the account goes below
            state.tasks.removeAccount(id);
            state.accounts.remove(id);
            return StandinResponse::json(200, {{"deleted", true}});
        }));
}

} // namespace velmora::standin

/*
 * Turns the accounts and sessions into one JSON document and back, and keeps that document in a
 * file. Saving runs from `saveWorld` through `StandinAccounts::saved` and the `...Json` helpers to
 * `writeFileAtomically`; loading runs from `loadWorld` through the version check to
 * `StandinAccounts::restore` and the `...From` helpers. Each writing helper has a reading partner
 * that must use the same keys, since a key missing on reading throws. A load that fails leaves the
 * accounts in memory as they were.
 */
#include "StandinWorldFile.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "StandinService.h"
#include "lookup/WireWord.h"

namespace velmora::standin {

namespace {

// Bumped when the layout changes; a file of another version is refused, never half read.
constexpr int kVersion = 1;

// An empty value is written as null, so its key is present in every file. `optionalAt` relies on
// this: it turns null back into an empty optional but throws when the key is absent.
template <typename T> nlohmann::json optional(const std::optional<T>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

template <typename T> std::optional<T> optionalAt(const nlohmann::json& json, const char* key)
{
    const auto& value = json.at(key);
    return value.is_null() ? std::nullopt : std::optional<T>{value.get<T>()};
}

nlohmann::json allowanceJson(const StandinAllowance& allowance)
{
    return {{"freeUnits", allowance.freeUnits}, {"chargedDuringCycle", allowance.chargedDuringCycle},
        {"availableUnits", allowance.availableUnits}};
}

StandinAllowance allowanceFrom(const nlohmann::json& json)
{
    return {.freeUnits = json.at("freeUnits").get<std::int64_t>(),
        .chargedDuringCycle = json.at("chargedDuringCycle").get<std::int64_t>(),
        .availableUnits = json.at("availableUnits").get<std::int64_t>()};
}

nlohmann::json cardJson(const StandinCard& card)
{
    return {{"id", card.id}, {"source", card.source}, {"reason", card.reason}, {"issuedAt", card.issuedAt},
        {"expiresAt", card.expiresAt}, {"usedAt", optional(card.usedAt)}, {"invitee", optional(card.invitee)},
        {"history", card.history}};
}

// An unused card has null for "usedAt" and gets an empty optional back. The history is taken over
// as JSON, with no look at its shape.
StandinCard cardFrom(const nlohmann::json& json)
{
    return {.id = json.at("id").get<std::string>(),
        .source = json.at("source").get<std::string>(),
        .reason = json.at("reason").get<std::string>(),
        .issuedAt = json.at("issuedAt").get<std::int64_t>(),
        .expiresAt = json.at("expiresAt").get<std::int64_t>(),
        .usedAt = optionalAt<std::int64_t>(json, "usedAt"),
        .invitee = optionalAt<std::string>(json, "invitee"),
        .history = json.at("history")};
}

nlohmann::json accountJson(const StandinAccount& account)
{
    auto cards = nlohmann::json::array();
    for (const auto& card : account.cards)
        cards.push_back(cardJson(card));
    auto devices = nlohmann::json::array();
    for (const auto& device : account.devices)
        devices.push_back({{"id", device.id}, {"name", device.name}, {"expiresAt", device.expiresAt}});
    return {{"id", account.id}, {"phone", account.phone}, {"status", account.status},
        {"registeredAt", account.registeredAt}, {"trialEndsAt", account.trialEndsAt},
        {"inviteBonusDays", account.inviteBonusDays}, {"cycleExpiresAt", account.cycleExpiresAt},
        {"voice", allowanceJson(account.voice)}, {"lookup", allowanceJson(account.lookup)}, {"cards", cards},
        {"cardUses", account.cardUses}, {"referralCode", account.referralCode}, {"invited", account.invited},
        {"rewarded", account.rewarded}, {"pending", account.pending}, {"capped", account.capped}, {"devices", devices},
        {"words", account.words.json()}};
}

// There are no defaults: a missing member or one of the wrong type throws, and `loadWorld` turns
// that into a refusal of the file. A member added here and in `accountJson` thus makes older files
// unreadable, which calls for a new `kVersion`.
StandinAccount accountFrom(const nlohmann::json& json)
{
    StandinAccount account;
    account.id = json.at("id").get<std::string>();
    account.phone = json.at("phone").get<std::string>();
    account.status = json.at("status").get<std::string>();
    account.registeredAt = json.at("registeredAt").get<std::int64_t>();
    account.trialEndsAt = json.at("trialEndsAt").get<std::int64_t>();
    account.inviteBonusDays = json.at("inviteBonusDays").get<std::int64_t>();
    account.cycleExpiresAt = json.at("cycleExpiresAt").get<std::int64_t>();
    account.voice = allowanceFrom(json.at("voice"));
    account.lookup = allowanceFrom(json.at("lookup"));
    for (const auto& card : json.at("cards"))
        account.cards.push_back(cardFrom(card));
    for (const auto& [request, card] : json.at("cardUses").items())
        account.cardUses.emplace(request, card.get<std::string>());
    account.referralCode = json.at("referralCode").get<std::string>();
    account.invited = json.at("invited").get<std::int64_t>();
    account.rewarded = json.at("rewarded").get<std::int64_t>();
    account.pending = json.at("pending").get<std::int64_t>();
    account.capped = json.at("capped").get<std::int64_t>();
    for (const auto& device : json.at("devices"))
        account.devices.push_back({.id = device.at("id").get<std::string>(),
            .name = device.at("name").get<std::string>(),
            .expiresAt = device.at("expiresAt").get<std::int64_t>()});
    // The words are seeded, not merged, so that the saved revision goes on: a list saved at 7
    // moves to 8 with its next change. Merging them into the new, empty list would start again at
    // 1.
    const auto words = decodeWireWordList(json.at("words"));
    account.words.seed(words.words, words.revision);
    return account;
}

} // namespace

// The map keys are not written for accounts and sessions, because each record holds its own
// identifier or token and `restore` takes the key from there.
nlohmann::json StandinAccounts::saved() const
{
    auto accounts = nlohmann::json::array();
    for (const auto& [id, account] : m_accounts)
        accounts.push_back(accountJson(account));
    auto sessions = nlohmann::json::array();
    for (const auto& [token, session] : m_sessions)
        sessions.push_back({{"token", session.token}, {"accountId", session.accountId}, {"deviceId", session.deviceId},
            {"expiresAt", session.expiresAt}});
    return {{"accounts", accounts}, {"sessions", sessions}, {"registered", m_registered}, {"cards", m_cards},
        {"lastSmsAt", lastSmsAt}};
}

void StandinAccounts::restore(const nlohmann::json& json)
{
    std::map<std::string, StandinAccount, std::less<>> accounts;
    for (const auto& item : json.at("accounts")) {
        // The identifier is copied out first because the account is moved in the same call that
        // needs the key. Should an identifier occur twice, `emplace` keeps the first account.
        auto account = accountFrom(item);
        auto id = account.id;
        accounts.emplace(std::move(id), std::move(account));
    }
    std::map<std::string, StandinSession, std::less<>> sessions;
    for (const auto& item : json.at("sessions")) {
        StandinSession session{.token = item.at("token").get<std::string>(),
            .accountId = item.at("accountId").get<std::string>(),
            .deviceId = item.at("deviceId").get<std::string>(),
            .expiresAt = item.at("expiresAt").get<std::int64_t>()};
        auto token = session.token;
        sessions.emplace(std::move(token), std::move(session));
    }
    std::map<std::string, std::int64_t, std::less<>> smsTimes;
    for (const auto& [phone, at] : json.at("lastSmsAt").items())
        smsTimes.emplace(phone, at.get<std::int64_t>());
    // These two can throw as well, so they are read before the first member is replaced.
    const auto registered = json.at("registered").get<int>();
    const auto cards = json.at("cards").get<int>();
    // Nothing changes until the whole file has been read.
    m_accounts = std::move(accounts);
    m_sessions = std::move(sessions);
    lastSmsAt = std::move(smsTimes);
    m_registered = registered;
    m_cards = cards;
    // Pending challenges belong to the world just replaced and are not in the file, so none may
    // survive the switch.
    challenges.clear();
}

bool loadWorld(StandinState& state, const std::filesystem::path& path)
{
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        // `errno` is looked at straight after the failed open, before another call can change it.
        // A missing file just means a fresh start, but one that exists and cannot be opened is an
        // error.
        if (errno == ENOENT)
            return false;
        throw std::runtime_error{"cannot read the state file " + path.string()};
    }
    std::ostringstream text;
    text << file.rdbuf();
    // With exceptions switched off a syntax error gives a discarded value, which has to be tested
    // before `at` is used on it. An empty file ends up there too, so it is refused and not treated
    // as missing.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    try {
        if (json.is_discarded() || json.at("version").get<int>() != kVersion)
            throw std::runtime_error{"not a state file of this stand-in"};
        state.accounts.restore(json.at("world"));
    } catch (const std::exception& problem) {
        // Missing keys, wrong types and the version refusal above all arrive here and leave as one
        // kind of exception, with the cause in brackets.
        throw std::runtime_error{"the state file " + path.string() + " cannot be used (" + problem.what()
            + "); move it away, or start over without it"};
    }
    return true;
}

// The text is complete before any file is touched, so a failure while encoding leaves the old file
// alone.
void saveWorld(const StandinState& state, const std::filesystem::path& path)
{
    const auto json = nlohmann::json{{"version", kVersion}, {"world", state.accounts.saved()}};
    writeFileAtomically(path, json.dump());
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text)
{
    // The temporary file sits in the same directory because a rename replaces a file in one step
    // only within one file system. `mkstemp` writes the chosen name over the six X characters,
    // hence the modifiable string.
    std::string temporary = path.string() + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data()); // mode 0600
    if (descriptor < 0)
        throw std::runtime_error{"cannot write next to " + path.string()};
    std::size_t written = 0;
    bool ok = ::fchmod(descriptor, 0600) == 0;
    // `write` may take only part of the text: if 4,096 of 10,000 bytes went out, the next round
    // starts at offset 4,096. An interrupted call is repeated, and a count of 0 ends the loop as a
    // failure. Empty text skips the loop and gives an empty file.
    while (ok && written < text.size()) {
        const auto count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        ok = count > 0;
        if (ok)
            written += static_cast<std::size_t>(count);
    }
    // The data is forced to disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents never arrived.
    ok = ok && ::fsync(descriptor) == 0;
    // `close` stands first so that it runs after an earlier failure too; the other way round the
    // descriptor would leak.
    ok = ::close(descriptor) == 0 && ok;
    // The rename is tried only when every step before it worked. On failure the temporary file is
    // removed and `path` still names the old one.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error{"cannot write " + path.string()};
    }
}

} // namespace velmora::standin

#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "app/model/Login.h"
#include "client/ConsumerKeychain.h"
#include "client/ConsumerServiceClient.h"
#include "client/ConsumerSessionVault.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerCard.h"
#include "service/ConsumerDevice.h"
#include "service/ConsumerLoginSession.h"
#include "service/NetworkReachability.h"
#include "support/Preferences.h"
#include "vocabulary/WordSyncer.h"

namespace velmora {

// What the account card's line says.
enum class AccountNoticeKind {
    none,
    signedIn,
    demoSignedIn,
    signedInWithoutStore, // signed in; the desktop has no secret store (said once per process)
    signedInNotKept, // signed in; the session could not be saved
    signedOutNotCleared, // signed out; the saved session could not be emptied
    deletionFailed, // `serviceText`: the service notice, if any
    deleted,
    refreshFailed,
    revokeFailed,
    restoreWaiting, // the service cannot be reached; the restore retries
    restoreGaveUp,
    restoreFailed,
    sessionEnded,
    noStore, // no secret store: every start is signed out
    fixtureNotConnected,
    fixtureMicrophone, // the development session records nothing
};

struct AccountNotice {
    AccountNoticeKind kind = AccountNoticeKind::none;
    std::optional<std::string> serviceText = {}; // AccountNoticeKind::deletionFailed
    bool operator==(const AccountNotice&) const = default;
};

// The account card's line as the page shows it.
[[nodiscard]] std::string accountNoticeText(const AccountNotice& notice);

// The reset card's line; `isError` outlives the line's clear, as the page has always read it.
struct CardNotice {
    enum class Kind { none, used, checkConnection, trialPeriod, noCard, tryLater };
    Kind kind = Kind::none;
    bool isError = false;
    bool operator==(const CardNotice&) const = default;
};

[[nodiscard]] std::string cardNoticeText(const CardNotice& notice);

// What the account is built over. Every pointer must outlive it.
struct AccountServices {
    using ClientFactory = std::function<std::shared_ptr<ConsumerServiceClient>(
        const boost::urls::url& endpoint, std::optional<std::string> bearer)>;

    asio::any_io_executor ui;
    asio::any_io_executor vaultStrand;
    asio::any_io_executor blocking; // the fixture file's read (empty: the vault's strand)
    MonotonicClock* monotonic = nullptr;
    const WallClock* wall = nullptr;
    Preferences* store = nullptr; // the revoked-session mark, in every build
    Preferences* preferences = nullptr; // the per-account keys; null when not kept
    std::shared_ptr<NetworkReachability> reachability; // none: the shared one
    boost::urls::url serviceEndpoint;
    std::shared_ptr<ConsumerKeychain> keychain; // none: no saved session
    ClientFactory makeClient;
    std::function<std::optional<std::string>(const char* name)> environment;
    std::function<nlohmann::json()> installedInfo;
    std::function<std::optional<std::filesystem::path>()> vocabularyBase;
};

// What an installed account hands the other flows.
struct AccountOpening {
    std::shared_ptr<ConsumerServiceClient> client;
    std::string id;
    bool persistentVocabulary = true;
    bool syncWords = true;
    // The development session: no word syncer, lookups only after the first refresh.
    bool fixture = false;
};

// What the account asks of the rest of the model. Each hook holds the model weakly and
// does nothing (or answers "no") once it is gone.
struct AccountHooks {
    // The model the account's state is published on: an operation holds it for its run.
    std::function<std::shared_ptr<const void>()> holdModel;
    // The sign-in's guard and mode, and the login-service check.
    std::function<bool()> loginBusy;
    std::function<void(bool busy)> setLoginBusy;
    std::function<bool()> demoMode;
    std::function<Awaitable<void>()> checkService;
    // A sign-out or deletion starts: the recording, the lookup panel and the speech stop.
    std::function<void()> stopActivity;
    // An account clear, before the account's generation moves (the lookup panel closes).
    std::function<void()> clearing;
    // An account clear, while the account is still readable: each flow lets go of it.
    std::function<void()> cleared;
    // After an account clear, once the account is gone.
    std::function<void()> closed;
    // An account was installed (the snapshot is already published).
    std::function<void(const AccountOpening&)> opened;
    // The development session kept its first refresh: lookups get the service.
    std::function<void(std::shared_ptr<ConsumerServiceClient>)> attachLookups;
    // What the service offers beyond the account (translation, dictionary).
    std::function<void(bool translate, bool dictionary)> availability;
    // After a refresh: the own words are synchronised (in a task of their own).
    std::function<void()> syncWords;
    // The word syncer of the signed-in account (none: none).
    std::function<std::shared_ptr<WordSyncer>()> wordSyncer;
};

// The signed-in half of the account: attach and clear, sign-out, deletion, the refresh, the
// reset cards, the devices, feedback, the saved session's restore with its retry, and the
// development fixture. UI thread; made by `AppModel::create`. An operation the caller awaits
// holds the account (`shared_from_this`) and the model (`AccountHooks::holdModel`) until it
// ends; the restore's retry holds both weakly between its rounds.
class Account : public std::enable_shared_from_this<Account> {
public:
    static constexpr std::string_view kFixtureVariable = "VELMORA_C_UI_FIXTURE";
    static constexpr std::string_view kFixtureAccount = "native-fixture-user";
    // Set in the standard store when a sign-out could not empty the saved session: the
    // next restore clears it instead of signing the ended session in again.
    static constexpr std::string_view kSavedSessionRevokedKey = "saved-session-revoked";
    static constexpr int kRestoreAttempts = 200;
    static constexpr auto kRestoreInterval = std::chrono::seconds{3};
    static constexpr std::size_t kMaxFixtureBytes = 4'095;
    static constexpr std::array<std::string_view, 5> kFeedbackCategories{"asr", "polish", "paste", "lookup", "other"};

    [[nodiscard]] static std::shared_ptr<Account> create(
        ChangeSignal& changed, AccountServices services, AccountHooks hooks);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    [[nodiscard]] const Published<std::optional<ConsumerAccountSnapshot>>& snapshot() const noexcept
    {
        return m_snapshot;
    }
    [[nodiscard]] const Published<std::vector<ConsumerDevice>>& devices() const noexcept { return m_devices; }
    [[nodiscard]] const Published<bool>& deviceBusy() const noexcept { return m_deviceBusy; }
    [[nodiscard]] const Published<AccountNotice>& notice() const noexcept { return m_notice; }
    // A development or demo session: nothing is kept or reported.
    [[nodiscard]] const Published<bool>& fixtureSession() const noexcept { return m_fixtureSession; }
    [[nodiscard]] const Published<std::vector<ConsumerCard>>& cardItems() const noexcept { return m_cardItems; }
    [[nodiscard]] const Published<bool>& cardBusy() const noexcept { return m_cardBusy; }
    [[nodiscard]] const Published<CardNotice>& cardNotice() const noexcept { return m_cardNotice; }
    // A step copies one before it suspends and drops its result when it moved.
    [[nodiscard]] const Generation& generation() const noexcept { return m_generation; }
    [[nodiscard]] const Generation& refreshGeneration() const noexcept { return m_refreshGeneration; }
    [[nodiscard]] const std::shared_ptr<ConsumerServiceClient>& client() const noexcept { return m_client; }
    [[nodiscard]] ConsumerSessionVault* vault() const noexcept { return m_vault.get(); }
    // Wall time of the last successful snapshot and device reload, milliseconds since 1970
    // (0: never).
    [[nodiscard]] std::int64_t lastRefresh() const noexcept { return m_lastRefresh; }
    [[nodiscard]] bool restoreRetrying() const noexcept { return m_restoreRetry.isValid() && !m_restoreRetry.isDone(); }

    // Installs a signed-in account after clearing the previous one, with the book's
    // persistence and the word sync chosen by the caller; no notice, no refresh.
    void install(std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot snapshot,
        bool persistentVocabulary, bool syncWords);
    // The one place that decides what an account change resets; no service or vault call.
    void clear();
    [[nodiscard]] Awaitable<void> signOut();
    // True when the service deleted the account.
    [[nodiscard]] Awaitable<bool> deleteAccount();
    [[nodiscard]] Awaitable<void> refresh();
    // The refresh as another flow's hook starts it: nothing once the account is gone.
    [[nodiscard]] static Awaitable<void> refreshIfAlive(std::weak_ptr<Account> weak);
    [[nodiscard]] Awaitable<void> useResetCard();
    // Only the device's `id` and `current` are read.
    [[nodiscard]] Awaitable<void> revoke(ConsumerDevice device);
    // True when the service accepted it; no notice either way.
    [[nodiscard]] Awaitable<bool> sendFeedback(std::string category, std::string description);
    // Once per process: the fixture session, or the login-service check and the restore of
    // the saved session (retried every 3 s while the service cannot be reached).
    [[nodiscard]] Awaitable<void> loadSession();
    [[nodiscard]] Awaitable<void> loadDevelopmentSession();
    // Another flow's line on the account card.
    void showNotice(AccountNotice notice) { m_notice = std::move(notice); }

    // The sign-in's steps that belong to the account (LoginHooks): keeping the verified
    // session in the vault, installing the account, its first refresh and its notice.
    static Awaitable<SessionKeeping> keepSession(
        std::weak_ptr<Account> weak, ConsumerLoginSession session, std::string accountID);
    // The sign-in's account: installed with the book kept and the words synchronised unless in
    // demo mode; `fixture` marks a demo session.
    void attach(std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot account, bool fixture);
    static Awaitable<void> settleSignIn(std::weak_ptr<Account> weak, SessionKeeping keeping, bool demo);

private:
    friend struct AccountTesting;

    Account(ChangeSignal& changed, AccountServices services, AccountHooks hooks);

    [[nodiscard]] std::shared_ptr<ConsumerServiceClient> makeClient(std::optional<std::string> bearer) const;
    [[nodiscard]] bool localTestBuild() const;
    [[nodiscard]] asio::any_io_executor blockingExecutor() const;
    [[nodiscard]] bool online() const;
    [[nodiscard]] std::shared_ptr<const void> holdModel() const
    {
        return m_hooks.holdModel ? m_hooks.holdModel() : nullptr;
    }
    [[nodiscard]] bool loginBusy() const { return m_hooks.loginBusy && m_hooks.loginBusy(); }
    void setLoginBusy(bool busy) const
    {
        if (m_hooks.setLoginBusy)
            m_hooks.setLoginBusy(busy);
    }
    [[nodiscard]] bool demoMode() const { return m_hooks.demoMode && m_hooks.demoMode(); }
    [[nodiscard]] Awaitable<void> checkService() const;
    void opened(const AccountOpening& opening) const;
    // Empties the saved session; true when it is empty now (and the revoked mark dropped).
    // A desktop without a secret store has nothing saved: true.
    [[nodiscard]] Awaitable<bool> clearVault();
    // The failure is SessionVaultError(noStore).
    [[nodiscard]] static bool isNoStore(const std::exception_ptr& failure);
    void markSavedSessionRevoked(bool revoked);
    [[nodiscard]] bool savedSessionRevoked() const;
    // true: finished (signed in, nothing to restore, or dealt with); false: try again.
    [[nodiscard]] Awaitable<bool> restoreSavedSession(bool retry);
    static Awaitable<void> runRestoreRetry(std::weak_ptr<Account> weak, Generation::Id run);

    AccountServices m_services;
    AccountHooks m_hooks;
    std::unique_ptr<ConsumerSessionVault> m_vault;
    std::shared_ptr<ConsumerServiceClient> m_client;

    Published<std::optional<ConsumerAccountSnapshot>> m_snapshot;
    Published<std::vector<ConsumerDevice>> m_devices;
    Published<bool> m_deviceBusy;
    Published<AccountNotice> m_notice;
    Published<bool> m_fixtureSession;
    Published<std::vector<ConsumerCard>> m_cardItems;
    Published<bool> m_cardBusy;
    Published<CardNotice> m_cardNotice;

    Generation m_generation;
    Generation m_refreshGeneration;
    std::int64_t m_lastRefresh = 0;
    // The desktop has no secret store and the user has been told so.
    bool m_toldNoStore = false;
    bool m_loadedSession = false;
    bool m_loadedFixture = false;
    Task<void> m_restoreRetry;
    Generation m_restoreRun;
};

} // namespace velmora

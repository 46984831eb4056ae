// The account in the model: attach, the account clear, sign-out and deletion.
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/model/AppModel.h"
#include "runtime/Cancelled.h"
#include "service/ServiceNotice.h"
#include "service/SessionVaultError.h"
#include "support/Log.h"

namespace velmora {

namespace {

// The per-account keys deletion removes, in the order it removes them.
constexpr std::array<std::string_view, 6> kDeletedAccountPrefixes{
    "words.", "vocabulary-enabled.", "word-sync.", "word-sync-state.", "word-sync-pending-delete.", "onboarding."};

} // namespace

// MARK: helpers shared by the account flows

std::shared_ptr<ConsumerServiceClient> AppModel::makeClient(std::optional<std::string> bearer) const
{
    return m_services.makeClient(m_services.serviceEndpoint, std::move(bearer));
}

bool AppModel::localTestBuild() const
{
    if (!m_services.installedInfo)
        return false;
    const auto info = m_services.installedInfo();
    return info.is_object() && info.contains("VelmoraLocalTestEndpoint");
}

bool AppModel::online() const
{
    const auto& reachability = m_services.reachability ? m_services.reachability : NetworkReachability::shared();
    return reachability->online();
}

void AppModel::markSavedSessionRevoked(bool revoked)
{
    auto* store = m_services.store;
    if (!store)
        return;
    if (revoked)
        store->set(kSavedSessionRevokedKey, true);
    else if (store->contains(kSavedSessionRevokedKey))
        store->remove(kSavedSessionRevokedKey);
}

bool AppModel::savedSessionRevoked() const
{
    const auto* store = m_services.store;
    return store && store->boolean(kSavedSessionRevokedKey).value_or(false);
}

Awaitable<bool> AppModel::clearVault()
{
    if (!m_vault)
        co_return false;
    const auto self = shared_from_this();
    bool cleared = false;
    try {
        co_await m_vault->clear();
        cleared = true;
    } catch (const SessionVaultError& error) {
        // Without a store nothing was saved there, so nothing is left behind.
        cleared = error.kind() == SessionVaultError::Kind::noStore;
        if (!cleared)
            logDefault(LogCategory::login, std::string{"The saved session could not be cleared: "} + error.what());
    } catch (const std::exception& error) {
        logDefault(LogCategory::login, std::string{"The saved session could not be cleared: "} + error.what());
    }
    if (cleared)
        markSavedSessionRevoked(false);
    co_return cleared;
}

// MARK: sign-in

LoginHooks AppModel::loginHooks()
{
    const std::weak_ptr<AppModel> weak = weak_from_this();
    return LoginHooks{
        // Needs nothing of the model: a token issued after it is gone can still go back.
        .makeClient = [make = m_services.makeClient, endpoint = m_services.serviceEndpoint](
                          std::optional<std::string> bearer) { return make(endpoint, std::move(bearer)); },
        .online =
            [weak] {
                const auto self = weak.lock();
                return self && self->online();
            },
        .serviceInformed =
            [weak](const ConsumerServiceInfo& info) {
                const auto self = weak.lock();
                if (!self)
                    return;
                self->m_dictionarySearch->setAvailability(
                    info.capabilities.translate.value_or(false), info.capabilities.dictionary.value_or(false));
                self->m_updates->noteLatestClient(info.latestClient);
            },
        .keepSession
        = [weak](ConsumerLoginSession session,
              std::string accountID) { return keepSession(weak, std::move(session), std::move(accountID)); },
        .attach =
            [weak](std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot account, bool demo) {
                const auto self = weak.lock();
                if (!self)
                    return;
                self->attach(std::move(client), std::move(account));
                self->fixtureSession = demo;
            },
        .signedIn = [weak](SessionKeeping keeping, bool demo) { return settleSignIn(weak, keeping, demo); },
    };
}

Awaitable<SessionKeeping> AppModel::keepSession(
    std::weak_ptr<AppModel> weak, ConsumerLoginSession session, std::string accountID)
{
    SessionKeeping keeping;
    // The vault is the model's: the model is held while it saves.
    const auto self = weak.lock();
    if (!self || !self->m_vault)
        co_return keeping;
    const auto stored = StoredConsumerSession{.endpoint = self->m_services.serviceEndpoint,
        .accountID = std::move(accountID),
        .token = session.token,
        .expiresAt = session.expiresAt};
    std::exception_ptr saveFailure;
    try {
        co_await self->m_vault->save(stored, self->m_services.wall->nowMilliseconds());
        keeping.kept = true;
    } catch (...) {
        saveFailure = std::current_exception();
    }
    keeping.noStore = saveFailure && isNoStore(saveFailure);
    if (keeping.kept)
        self->markSavedSessionRevoked(false);
    else if (!keeping.noStore)
        (void)co_await self->clearVault();
    co_return keeping;
}

Awaitable<void> AppModel::settleSignIn(std::weak_ptr<AppModel> weak, SessionKeeping keeping, bool demo)
{
    std::optional<Awaitable<void>> refresh;
    Generation::Id attached = 0;
    if (const auto self = weak.lock()) {
        attached = self->accountGeneration.current();
        refresh.emplace(self->refreshAccount());
    }
    if (!refresh)
        co_return;
    co_await std::move(*refresh);
    const auto self = weak.lock();
    if (!self || !self->accountGeneration.isCurrent(attached) || !self->snapshot.get())
        co_return;
    if (demo)
        self->accountNotice = std::string{"开发模拟已登录，退出应用后需重新登录。"};
    else if (keeping.noStore && self->m_toldNoStore)
        self->accountNotice = std::string{"已登录。"};
    else if (keeping.noStore)
        self->accountNotice = "已登录。" + std::string{kNoStoreNotice};
    else if (!keeping.kept)
        self->accountNotice = std::string{"已登录。这次没能把登录信息保存在本机，退出墨川后需要重新登录。"};
    else
        self->accountNotice = std::string{"已登录。"};
    if (keeping.noStore)
        self->m_toldNoStore = true;
}

// MARK: attach and clear

void AppModel::attach(std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot account)
{
    installAccount(std::move(client), std::move(account), !m_login->demoMode(), !m_login->demoMode());
}

void AppModel::installAccount(std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot account,
    bool persistentVocabulary, bool syncWords)
{
    clearAccount();
    const auto id = account.account.id;
    m_client = std::move(client);
    snapshot = std::move(account);
    wordSyncEnabled = syncWords;
    // Built in demo mode too; `wordSyncEnabled` keeps it idle there.
    m_wordSyncer = m_client ? makeWordSyncer(m_client, id) : nullptr;
    loadOnboarding();
    m_vocabulary->open(id, persistentVocabulary);
    m_session.switchAccount(id);
    m_voice->attach(m_client);
    m_lookup->attach(m_client);
}

void AppModel::clearAccount()
{
    // Fixture sessions and local-test builds start onboarding afresh at the next sign-in.
    if ((fixtureSession || localTestBuild()) && snapshot.get() && m_preferences)
        m_preferences->remove(std::string{kOnboardingPrefix} + snapshot->value().account.id);
    m_mouseLookup->close();
    accountGeneration.next();

    // Dictionary search and translation: their operations cancelled, their state cleared.
    m_dictionarySearch->accountCleared();

    // Insertion: the paste, the wait for the user's return and the edit watch end here.
    m_dictation->accountCleared();
    m_shortcuts->settleNotice();

    m_vocabulary->close();

    // The syncer lets go of the account's storage: a run under way no longer writes there.
    if (m_wordSyncer)
        m_wordSyncer->detach();
    m_wordSyncer.reset();
    wordSyncEnabled = false;

    m_voice->attach(nullptr);
    m_session.switchAccount(std::nullopt);
    m_client.reset();
    snapshot = std::nullopt;
    m_lookup->attach(nullptr);
    m_speech->stop();

    devices = std::vector<ConsumerDevice>{};
    deviceBusy = false;
    onboarding = OnboardingProgress{};
    fixtureSession = false;
    m_login->accountChanged();
    cardItems = std::vector<ConsumerCard>{};
    cardBusy = false;
    cardNotice = std::string{};
}

// MARK: sign-out and deletion

Awaitable<void> AppModel::signOut()
{
    if (!m_client || m_login->busy())
        co_return;
    const auto self = shared_from_this();
    const auto kept = m_client;
    m_login->beginBusy();
    const bool wasFixture = fixtureSession;
    m_voice->cancel(VoiceCoordinator::Force::no);
    m_mouseLookup->close();
    m_speech->stop();
    // The restore's retry stops here, also a round that is under way (run generation).
    m_restoreRetry.cancel();
    m_restoreRetry = {};
    m_restoreRun.next();
    clearAccount();

    // The signed-out card shows the account notice: the signed-in account's line goes.
    accountNotice = std::string{};
    if (!wasFixture && m_vault && !co_await clearVault()) {
        accountNotice = std::string{"已退出登录。本机保存的登录信息没清理干净，但已经失效，不影响使用。"};
        // Should the service sign-out below fail too, the saved token would still work:
        // the next restore clears it instead of signing the user in again.
        markSavedSessionRevoked(true);
    }

    auto endSession = [kept]() -> Awaitable<void> {
        try {
            co_await kept->signOut();
        } catch (const std::exception&) {
            // The local sign-out stands whatever the service says.
        }
    };
    (void)Task<void>::spawnCallable(m_services.ui, std::move(endSession));
    m_login->endBusy();
}

Awaitable<bool> AppModel::deleteAccount()
{
    if (!m_client || !snapshot.get() || m_login->busy())
        co_return false;
    const auto self = shared_from_this();
    const auto id = snapshot->value().account.id;
    const auto kept = m_client;
    const auto syncer = m_wordSyncer;
    m_login->beginBusy();
    const bool wasFixture = fixtureSession;
    const auto generation = accountGeneration.current();
    m_voice->cancel(VoiceCoordinator::Force::no);
    m_mouseLookup->close();
    m_speech->stop();

    std::exception_ptr failure;
    try {
        co_await kept->deleteAccount();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (accountGeneration.isCurrent(generation)) {
            const auto notice = ServiceNotice::notice(failure, online(), true);
            accountNotice = (notice ? *notice + "注销没有完成，" : std::string{"注销没有完成，请稍后再试一次。"})
                + "账号仍可正常使用。";
        }
        m_login->endBusy();
        co_return false;
    }

    // The deleted account's syncer stops for good, even when the account was cleared (or
    // signed in again) meanwhile: a late run would write back the keys removed below.
    if (syncer)
        syncer->detach();
    if (m_services.vocabularyBase) {
        if (const auto base = m_services.vocabularyBase()) {
            std::error_code ignored;
            std::filesystem::remove(VocabularyBook::file(id, *base), ignored);
        }
    }
    if (m_preferences) {
        for (const auto prefix : kDeletedAccountPrefixes)
            m_preferences->remove(std::string{prefix} + id);
    }

    if (accountGeneration.isCurrent(generation)) {
        clearAccount();
        if (!wasFixture && m_vault)
            (void)co_await clearVault();
        accountNotice = std::string{"账号已注销。"};
    }
    m_login->endBusy();
    co_return true;
}

} // namespace velmora

// The account: attach, the account clear, sign-out and deletion.
#include "app/model/Account.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "runtime/Cancelled.h"
#include "service/ServiceNotice.h"
#include "service/SessionVaultError.h"
#include "support/Log.h"
#include "vocabulary/VocabularyBook.h"

namespace velmora {

namespace {

// The per-account keys deletion removes, in the order it removes them.
constexpr std::array<std::string_view, 6> kDeletedAccountPrefixes{
    "words.", "vocabulary-enabled.", "word-sync.", "word-sync-state.", "word-sync-pending-delete.", "onboarding."};
// clear() removes this one key on its own, while deleteAccount() reaches it as the last entry of
// the list above. The account id is appended to it directly, so the trailing dot is part of the
// key.
constexpr std::string_view kOnboardingPrefix = "onboarding.";

// Two notices use this text: signedInWithoutStore puts it after the signed-in sentence, noStore
// shows it alone.
constexpr std::string_view kNoStoreNotice
    = "这台电脑没有系统钥匙环（Secret Service），登录信息保存不了，每次打开墨川都要重新登录。";

} // namespace

std::string accountNoticeText(const AccountNotice& notice)
{
    switch (notice.kind) {
    case AccountNoticeKind::none:
        return {};
    case AccountNoticeKind::signedIn:
        return "已登录。";
    case AccountNoticeKind::demoSignedIn:
        return "开发模拟已登录，退出应用后需重新登录。";
    case AccountNoticeKind::signedInWithoutStore:
        return "已登录。" + std::string{kNoStoreNotice};
    case AccountNoticeKind::signedInNotKept:
        return "已登录。这次没能把登录信息保存在本机，退出墨川后需要重新登录。";
    case AccountNoticeKind::signedOutNotCleared:
        return "已退出登录。本机保存的登录信息没清理干净，但已经失效，不影响使用。";
    case AccountNoticeKind::deletionFailed:
        // A service text goes in front and replaces the advice to try again later. With a text X
        // the line reads "X注销没有完成，账号仍可正常使用。"; without one it reads "注销没有完成，请稍后再试一次。账号仍可正常使用。".
        return (notice.serviceText ? *notice.serviceText + "注销没有完成，"
                                   : std::string{"注销没有完成，请稍后再试一次。"})
            + "账号仍可正常使用。";
    case AccountNoticeKind::deleted:
        return "账号已注销。";
    case AccountNoticeKind::refreshFailed:
        return "账号信息没能刷新，请稍后再试。";
    case AccountNoticeKind::revokeFailed:
        return "没能让这台设备退出，请再试一次。";
    case AccountNoticeKind::restoreWaiting:
        return "暂时连不上墨川服务，连上后会自动恢复登录。";
    case AccountNoticeKind::restoreGaveUp:
        return "没能恢复上次的登录，请重新登录。如果是网络问题，稍后再试。";
    case AccountNoticeKind::restoreFailed:
        return "没能恢复上次的登录，请重新登录。";
    case AccountNoticeKind::sessionEnded:
        return "登录已失效，请重新登录。";
    case AccountNoticeKind::noStore:
        return std::string{kNoStoreNotice};
    case AccountNoticeKind::fixtureNotConnected:
        return "虚构验收会话未连接。";
    case AccountNoticeKind::fixtureMicrophone:
        return "开发模拟请在试写区使用固定样例，不采集麦克风。";
    }
    return {};
}

// Only `kind` decides the text. `isError` is not read here, so a notice whose kind was set back to
// none gives an empty line even while `isError` is still true.
std::string cardNoticeText(const CardNotice& notice)
{
    switch (notice.kind) {
    case CardNotice::Kind::none:
        return {};
    case CardNotice::Kind::used:
        return "已使用一张重置卡，额度补满了。";
    case CardNotice::Kind::checkConnection:
        return "重置卡没能使用，请检查连接后再试。";
    case CardNotice::Kind::trialPeriod:
        return "试用期内不限额，试用结束后再使用重置卡。";
    case CardNotice::Kind::noCard:
        return "现在没有可用的重置卡。";
    case CardNotice::Kind::tryLater:
        return "重置卡没能使用，请稍后再试。";
    }
    return {};
}

std::shared_ptr<Account> Account::create(ChangeSignal& changed, AccountServices services, AccountHooks hooks)
{
    // The constructor is private, so std::make_shared could not call it. The shared_ptr is needed
    // from the start because the operations call shared_from_this().
    return std::shared_ptr<Account>{new Account{changed, std::move(services), std::move(hooks)}};
}

// The published members all report through the one `changed` signal. The body reads m_services,
// not the `services` parameter, which has been moved from by then.
Account::Account(ChangeSignal& changed, AccountServices services, AccountHooks hooks)
    : m_services(std::move(services)), m_hooks(std::move(hooks)), m_snapshot(changed), m_devices(changed),
      m_deviceBusy(changed, false), m_notice(changed), m_fixtureSession(changed, false), m_cardItems(changed),
      m_cardBusy(changed, false), m_cardNotice(changed)
{
    // m_vault stays null without a keychain and also when the constructor throws. The flows below
    // therefore test m_vault before they use it.
    if (m_services.keychain) {
        try {
            m_vault = std::make_unique<ConsumerSessionVault>(
                m_services.serviceEndpoint, m_services.keychain, m_services.vaultStrand);
        } catch (const std::exception&) {
            // Without a vault the application runs without a saved session.
        }
    }
}

Account::~Account()
{
    m_restoreRetry.cancel();
}

// MARK: helpers shared by the account flows

std::shared_ptr<ConsumerServiceClient> Account::makeClient(std::optional<std::string> bearer) const
{
    return m_services.makeClient(m_services.serviceEndpoint, std::move(bearer));
}

// The presence of the key decides, whatever its value. Without an installedInfo function the
// answer is false.
bool Account::localTestBuild() const
{
    if (!m_services.installedInfo)
        return false;
    const auto info = m_services.installedInfo();
    return info.is_object() && info.contains("VelmoraLocalTestEndpoint");
}

Awaitable<void> Account::checkService() const
{
    if (m_hooks.checkService)
        co_await m_hooks.checkService();
}

void Account::opened(const AccountOpening& opening) const
{
    if (m_hooks.opened)
        m_hooks.opened(opening);
}

bool Account::online() const
{
    const auto& reachability = m_services.reachability ? m_services.reachability : NetworkReachability::shared();
    return reachability->online();
}

// The mark is stored as true or not stored at all: dropping it removes the key instead of writing
// false, and a key that is not there is left alone. Without a store the call does nothing.
void Account::markSavedSessionRevoked(bool revoked)
{
    auto* store = m_services.store;
    if (!store)
        return;
    if (revoked)
        store->set(kSavedSessionRevokedKey, true);
    else if (store->contains(kSavedSessionRevokedKey))
        store->remove(kSavedSessionRevokedKey);
}

// A missing store and a missing value both read as not revoked.
bool Account::savedSessionRevoked() const
{
    const auto* store = m_services.store;
    return store && store->boolean(kSavedSessionRevokedKey).value_or(false);
}

Awaitable<bool> Account::clearVault()
{
    if (!m_vault)
        co_return false;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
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
    // The mark goes only once nothing is left in the vault. After a failed clear an earlier mark
    // stays, so the next restore still knows not to use that session.
    if (cleared)
        markSavedSessionRevoked(false);
    co_return cleared;
}

// MARK: sign-in

Awaitable<SessionKeeping> Account::keepSession(
    std::weak_ptr<Account> weak, ConsumerLoginSession session, std::string accountID)
{
    // Returned as it is when the account, its model or the vault is gone, so the caller sees a
    // session that was not kept.
    SessionKeeping keeping;
    // The account and the model are held while the vault saves.
    const auto self = weak.lock();
    const auto model = self ? self->holdModel() : nullptr;
    if (!model || !self->m_vault)
        co_return keeping;
    const auto stored = StoredConsumerSession{.endpoint = self->m_services.serviceEndpoint,
        .accountID = std::move(accountID),
        .token = session.token,
        .expiresAt = session.expiresAt};
    // C++ allows no co_await inside a catch handler. The failure is carried out of the handler so
    // that the vault can be cleared after it.
    std::exception_ptr saveFailure;
    try {
        co_await self->m_vault->save(stored, self->m_services.wall->nowMilliseconds());
        keeping.kept = true;
    } catch (...) {
        saveFailure = std::current_exception();
    }
    keeping.noStore = saveFailure && isNoStore(saveFailure);
    // A saved session drops the mark, or the next restore would clear the new session because of
    // an older sign-out. After a failed save the vault is emptied, so that no earlier session
    // stays behind to be restored. Without a secret store there is nothing to empty.
    if (keeping.kept)
        self->markSavedSessionRevoked(false);
    else if (!keeping.noStore)
        (void)co_await self->clearVault();
    co_return keeping;
}

void Account::attach(std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot account, bool fixture)
{
    const bool kept = !demoMode();
    install(std::move(client), std::move(account), kept, kept);
    // Set after install(), because the clear() in there resets the flag. That clear() also still
    // needs the previous account's value to decide about its onboarding key.
    m_fixtureSession = fixture;
}

Awaitable<void> Account::settleSignIn(std::weak_ptr<Account> weak, SessionKeeping keeping, bool demo)
{
    std::optional<Awaitable<void>> refresh;
    Generation::Id attached = 0;
    if (const auto self = weak.lock()) {
        // Taken before the refresh runs, so that an account change during the refresh can be told
        // afterwards.
        attached = self->m_generation.current();
        refresh.emplace(self->refresh());
    }
    if (!refresh)
        co_return;
    co_await std::move(*refresh);
    const auto self = weak.lock();
    const auto model = self ? self->holdModel() : nullptr;
    // A refresh that ended the session, a sign-out or another sign-in has moved the generation.
    // The line those left on the card must then stay, so no sign-in notice is written over it.
    if (!model || !self->m_generation.isCurrent(attached) || !self->m_snapshot.get())
        co_return;
    // The order matters: demo comes first whatever `keeping` says, and the missing store is
    // explained once. The first sign-in without a store shows signedInWithoutStore and sets
    // m_toldNoStore, the second shows plain signedIn.
    if (demo)
        self->m_notice = AccountNotice{AccountNoticeKind::demoSignedIn};
    else if (keeping.noStore && self->m_toldNoStore)
        self->m_notice = AccountNotice{AccountNoticeKind::signedIn};
    else if (keeping.noStore)
        self->m_notice = AccountNotice{AccountNoticeKind::signedInWithoutStore};
    else if (!keeping.kept)
        self->m_notice = AccountNotice{AccountNoticeKind::signedInNotKept};
    else
        self->m_notice = AccountNotice{AccountNoticeKind::signedIn};
    if (keeping.noStore)
        self->m_toldNoStore = true;
}

// MARK: attach and clear

void Account::install(std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot account,
    bool persistentVocabulary, bool syncWords)
{
    // Must come first: clear() reads the previous snapshot and would wipe the new client and
    // snapshot if it ran after them.
    clear();
    // Copied out before `account` is moved into m_snapshot, since the opening needs the id
    // afterwards.
    auto id = account.account.id;
    m_client = std::move(client);
    m_snapshot = std::move(account);
    opened(AccountOpening{
        .client = m_client, .id = std::move(id), .persistentVocabulary = persistentVocabulary, .syncWords = syncWords});
}

void Account::clear()
{
    // Fixture sessions and local-test builds start onboarding afresh at the next sign-in.
    if ((m_fixtureSession || localTestBuild()) && m_snapshot.get() && m_services.preferences)
        m_services.preferences->remove(std::string{kOnboardingPrefix} + m_snapshot->value().account.id);
    if (m_hooks.clearing)
        m_hooks.clearing();
    // From here on, a step that suspended under the old generation finds it no longer current and
    // drops its result. The client and the snapshot are still set, so the `cleared` hook can read
    // them.
    m_generation.next();
    if (m_hooks.cleared)
        m_hooks.cleared();

    // m_notice is not reset here. signOut() and deleteAccount() write their own line after the
    // clear.
    m_client.reset();
    m_snapshot = std::nullopt;
    m_devices = std::vector<ConsumerDevice>{};
    m_deviceBusy = false;
    m_fixtureSession = false;
    if (m_hooks.closed)
        m_hooks.closed();
    m_cardItems = std::vector<ConsumerCard>{};
    m_cardBusy = false;
    // Changes `kind` in place. Assigning a new CardNotice would also reset `isError`, which has to
    // survive.
    m_cardNotice.modify([](CardNotice& notice) { notice.kind = CardNotice::Kind::none; });
}

// MARK: sign-out and deletion

Awaitable<void> Account::signOut()
{
    if (!m_client || loginBusy())
        co_return;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    // clear() drops m_client, but the service sign-out at the end still needs the client.
    const auto kept = m_client;
    setLoginBusy(true);
    // Read before clear(), which resets the flag.
    const bool wasFixture = m_fixtureSession;
    if (m_hooks.stopActivity)
        m_hooks.stopActivity();
    // The restore's retry stops here, also a round that is under way (run generation).
    m_restoreRetry.cancel();
    m_restoreRetry = {};
    m_restoreRun.next();
    clear();

    // The signed-out card shows the account notice: the signed-in account's line goes.
    m_notice = AccountNotice{};
    // clearVault() also answers false when there is no vault, so m_vault is tested first.
    // Otherwise a desktop without a vault would get the notice about a session that was not
    // cleared.
    if (!wasFixture && m_vault && !co_await clearVault()) {
        m_notice = AccountNotice{AccountNoticeKind::signedOutNotCleared};
        // Should the service sign-out below fail too, the saved token would still work:
        // the next restore clears it instead of signing the user in again.
        markSavedSessionRevoked(true);
    }

    // Runs as a task of its own, so the sign-out does not wait for the service to answer. The
    // captures of a coroutine lambda live in the closure and not in the coroutine's frame, so the
    // callable itself is handed over rather than a coroutine already made from it.
    auto endSession = [kept]() -> Awaitable<void> {
        try {
            co_await kept->signOut();
        } catch (const std::exception&) {
            // The local sign-out stands whatever the service says.
        }
    };
    (void)Task<void>::spawnCallable(m_services.ui, std::move(endSession));
    setLoginBusy(false);
}

Awaitable<bool> Account::deleteAccount()
{
    if (!m_client || !m_snapshot.get() || loginBusy())
        co_return false;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    // The id, the client and the syncer are taken before the first suspension. The account may be
    // cleared or replaced while the service answers, and the removal below must still concern the
    // deleted one.
    const auto id = m_snapshot->value().account.id;
    const auto kept = m_client;
    const auto syncer = m_hooks.wordSyncer ? m_hooks.wordSyncer() : nullptr;
    setLoginBusy(true);
    const bool wasFixture = m_fixtureSession;
    const auto generation = m_generation.current();
    if (m_hooks.stopActivity)
        m_hooks.stopActivity();

    // Unlike signOut(), this waits for the service before it touches local data: a refused
    // deletion leaves the account signed in with its words and settings.
    std::exception_ptr failure;
    try {
        co_await kept->deleteAccount();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // The failure is shown only while the same account is installed. After a change the line
        // belongs to someone else's session.
        if (m_generation.isCurrent(generation))
            m_notice = AccountNotice{AccountNoticeKind::deletionFailed, ServiceNotice::notice(failure, online(), true)};
        setLoginBusy(false);
        co_return false;
    }

    // The deleted account's syncer stops for good, even when the account was cleared (or
    // signed in again) meanwhile: a late run would write back the keys removed below.
    if (syncer)
        syncer->detach();
    if (m_services.vocabularyBase) {
        if (const auto base = m_services.vocabularyBase()) {
            // The error_code overload does not throw for a file that cannot be removed, so the
            // preference keys below are still dealt with.
            std::error_code ignored;
            std::filesystem::remove(VocabularyBook::file(id, *base), ignored);
        }
    }
    if (m_services.preferences) {
        // For an id "u1" this removes "words.u1", "vocabulary-enabled.u1" and so on to
        // "onboarding.u1". The keys carry the id, so this is right even when another account is
        // installed by now.
        for (const auto prefix : kDeletedAccountPrefixes)
            m_services.preferences->remove(std::string{prefix} + id);
    }

    // The installed account and the vault are cleared only if no account change came in between,
    // since they may now belong to a newer sign-in.
    if (m_generation.isCurrent(generation)) {
        clear();
        if (!wasFixture && m_vault)
            (void)co_await clearVault();
        m_notice = AccountNotice{AccountNoticeKind::deleted};
    }
    setLoginBusy(false);
    // True even when the account changed meanwhile, because the service did delete it.
    co_return true;
}

} // namespace velmora

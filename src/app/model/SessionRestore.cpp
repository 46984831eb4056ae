// The start-up restore of the saved login session, and its retry while the service
// cannot be reached.
#include <utility>

#include "app/model/Account.h"
#include "runtime/Cancelled.h"
#include "service/SessionVaultError.h"

namespace velmora {

namespace {

enum class RestoreVerdict { ended, refused, retry };

// What a failure to build the client, read the account or match it means for the saved
// session.
RestoreVerdict classify(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ConsumerServiceError& error) {
        if (error.kind() == ConsumerServiceError::Kind::invalidSession)
            return RestoreVerdict::ended;
        if (error.kind() != ConsumerServiceError::Kind::server)
            return RestoreVerdict::retry;
        const auto& code = error.code();
        if (code == "UNAUTHORIZED" || code == "ACCOUNT_UNAVAILABLE" || code == "SESSION_INVALID"
            || code == "SESSION_EXPIRED")
            return RestoreVerdict::ended;
        return RestoreVerdict::refused;
    } catch (...) {
        return RestoreVerdict::retry; // transport errors, cancellation
    }
}

} // namespace

bool Account::isNoStore(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionVaultError& error) {
        return error.kind() == SessionVaultError::Kind::noStore;
    } catch (...) {
        return false;
    }
}

asio::any_io_executor Account::blockingExecutor() const
{
    return m_services.blocking ? m_services.blocking : m_services.vaultStrand;
}

Awaitable<void> Account::loadSession()
{
    if (m_loadedSession)
        co_return;
    m_loadedSession = true;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    if (m_services.environment && m_services.environment(kFixtureVariable.data())) {
        co_await loadDevelopmentSession();
        co_return;
    }
    co_await checkService();
    if (demoMode())
        co_return; // a demo service never restores, and is not asked twice
    setLoginBusy(true);
    const bool finished = co_await restoreSavedSession(false);
    setLoginBusy(false);
    if (!finished) {
        m_notice = AccountNotice{AccountNoticeKind::restoreWaiting};
        const auto run = m_restoreRun.next();
        m_restoreRetry = Task<void>::spawn(m_services.ui, runRestoreRetry(weak_from_this(), run));
    }
    co_await checkService();
}

Awaitable<void> Account::runRestoreRetry(std::weak_ptr<Account> weak, Generation::Id run)
{
    int attempts = 0;
    for (;;) {
        MonotonicClock* clock = nullptr;
        if (const auto self = weak.lock())
            clock = self->m_services.monotonic;
        if (!clock)
            co_return;
        try {
            co_await clock->sleep(kRestoreInterval);
        } catch (const std::exception&) {
            // A cancelled sleep ends early; the run generation below says whether to go on.
        }
        const auto self = weak.lock();
        const auto model = self ? self->holdModel() : nullptr;
        if (!model || !self->m_restoreRun.isCurrent(run) || self->m_client)
            co_return;
        // A sign-in is under way: this round is skipped and not counted, so the retry
        // never races a verification that holds a fresh token.
        if (self->loginBusy())
            continue;
        const bool finished = co_await self->restoreSavedSession(true);
        if (!self->m_restoreRun.isCurrent(run))
            co_return;
        if (finished) {
            co_await self->checkService();
            if (self->m_restoreRun.isCurrent(run))
                self->m_restoreRetry = {};
            co_return;
        }
        if (attempts == kRestoreAttempts - 1) {
            if (!self->m_client) {
                self->m_notice = AccountNotice{AccountNoticeKind::restoreGaveUp};
                self->m_restoreRetry = {};
            }
            co_return;
        }
        ++attempts;
    }
}

Awaitable<bool> Account::restoreSavedSession(bool retry)
{
    if (!m_vault)
        co_return true;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    if (savedSessionRevoked()) {
        // The user signed this session out and it could not be removed then: remove it now,
        // never sign it in again.
        (void)co_await clearVault();
        co_return true;
    }

    std::optional<StoredConsumerSession> stored;
    std::exception_ptr loadFailure;
    try {
        stored = co_await m_vault->load(m_services.wall->nowMilliseconds());
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure) {
        if (isCancellation(loadFailure))
            co_return false;
        if (isNoStore(loadFailure)) {
            // Nothing was saved, so nothing failed: say once why every start is signed out.
            m_notice = AccountNotice{AccountNoticeKind::noStore};
            m_toldNoStore = true;
            co_return true;
        }
        m_notice = AccountNotice{AccountNoticeKind::restoreFailed};
        co_return true;
    }
    if (!stored)
        co_return true;

    std::shared_ptr<ConsumerServiceClient> client;
    std::optional<ConsumerAccountSnapshot> account;
    std::exception_ptr failure;
    try {
        client = makeClient(stored->token);
        account = co_await client->snapshot();
        if (account->account.id != stored->accountID)
            throw ConsumerServiceError{ConsumerServiceError::Kind::invalidSession};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        switch (classify(failure)) {
        case RestoreVerdict::ended:
            (void)co_await clearVault();
            m_notice = AccountNotice{AccountNoticeKind::sessionEnded};
            co_return true;
        case RestoreVerdict::refused:
            m_notice = AccountNotice{AccountNoticeKind::restoreFailed};
            co_return true;
        case RestoreVerdict::retry:
            co_return false;
        }
    }

    if (m_client)
        co_return true; // another sign-in finished meanwhile
    if (retry && loginBusy())
        co_return false; // a verification is under way; its account wins
    const bool kept = !demoMode();
    install(client, *account, kept, kept);
    m_notice = AccountNotice{};
    co_await refresh();
    co_return true;
}

} // namespace velmora

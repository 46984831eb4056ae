// The start-up restore of the saved login session, and its retry while the service
// cannot be reached.
#include <utility>

#include "app/model/AppModel.h"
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

bool AppModel::isNoStore(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionVaultError& error) {
        return error.kind() == SessionVaultError::Kind::noStore;
    } catch (...) {
        return false;
    }
}

asio::any_io_executor AppModel::blockingExecutor() const
{
    return m_services.blocking ? m_services.blocking : m_services.vaultStrand;
}

Awaitable<void> AppModel::loadSession()
{
    if (m_loadedSession)
        co_return;
    m_loadedSession = true;
    const auto self = shared_from_this();
    if (m_services.environment && m_services.environment(kFixtureVariable.data())) {
        co_await loadDevelopmentSession();
        co_return;
    }
    co_await m_login->checkService();
    if (m_login->demoMode())
        co_return; // a demo service never restores, and is not asked twice
    m_login->beginBusy();
    const bool finished = co_await restoreSavedSession(false);
    m_login->endBusy();
    if (!finished) {
        accountNotice = std::string{"暂时连不上墨川服务，连上后会自动恢复登录。"};
        const auto run = m_restoreRun.next();
        m_restoreRetry = Task<void>::spawn(m_services.ui, runRestoreRetry(weak_from_this(), run));
    }
    co_await m_login->checkService();
}

Awaitable<void> AppModel::runRestoreRetry(std::weak_ptr<AppModel> weak, Generation::Id run)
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
        if (!self || !self->m_restoreRun.isCurrent(run) || self->m_client)
            co_return;
        // A sign-in is under way: this round is skipped and not counted, so the retry
        // never races a verification that holds a fresh token.
        if (self->m_login->busy())
            continue;
        const bool finished = co_await self->restoreSavedSession(true);
        if (!self->m_restoreRun.isCurrent(run))
            co_return;
        if (finished) {
            co_await self->m_login->checkService();
            if (self->m_restoreRun.isCurrent(run))
                self->m_restoreRetry = {};
            co_return;
        }
        if (attempts == kRestoreAttempts - 1) {
            if (!self->m_client) {
                self->accountNotice = std::string{"没能恢复上次的登录，请重新登录。如果是网络问题，稍后再试。"};
                self->m_restoreRetry = {};
            }
            co_return;
        }
        ++attempts;
    }
}

Awaitable<bool> AppModel::restoreSavedSession(bool retry)
{
    if (!m_vault)
        co_return true;
    const auto self = shared_from_this();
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
            accountNotice = std::string{kNoStoreNotice};
            m_toldNoStore = true;
            co_return true;
        }
        accountNotice = std::string{"没能恢复上次的登录，请重新登录。"};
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
            accountNotice = std::string{"登录已失效，请重新登录。"};
            co_return true;
        case RestoreVerdict::refused:
            accountNotice = std::string{"没能恢复上次的登录，请重新登录。"};
            co_return true;
        case RestoreVerdict::retry:
            co_return false;
        }
    }

    if (m_client)
        co_return true; // another sign-in finished meanwhile
    if (retry && m_login->busy())
        co_return false; // a verification is under way; its account wins
    attach(client, *account);
    accountNotice = std::string{};
    co_await refreshAccount();
    co_return true;
}

} // namespace velmora

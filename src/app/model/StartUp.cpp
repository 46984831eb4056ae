/*
 * Connects the model's update check, login-service check, account refresh and shortcut retry to
 * the background scheduler, along with the state queries it can ask. The hooks capture weak
 * references, so they do not by themselves keep the model or its parts alive, and the queries
 * answer false or nothing once their object is gone. The order matters: hooks first, then the
 * scheduler built from them, then the activation callback, and the loops last.
 */
#include "app/model/AppModel.h"

namespace velmora {

namespace {

// The login-service check; its run holds the login weakly.
Awaitable<void> checkServiceOf(std::weak_ptr<Login> weak)
{
    std::optional<Awaitable<void>> check;
    // The strong reference ends with this `if`, so this frame does not hold the login while it
    // waits for the check below.
    if (const auto login = weak.lock())
        check.emplace(login->checkService());
    if (check)
        co_await std::move(*check);
}

} // namespace

void AppModel::startBackgroundActivities()
{
    const std::weak_ptr<AppModel> weak = weak_from_this();
    BackgroundActivities::Hooks hooks;
    hooks.checkForUpdate = [updates = std::weak_ptr<UpdateOffer>{m_updates}] { return UpdateOffer::check(updates); };
    hooks.checkLoginService = [login = std::weak_ptr<Login>{m_login}] { return checkServiceOf(login); };
    hooks.refreshAccount = [account = std::weak_ptr<Account>{m_account}] { return Account::refreshIfAlive(account); };
    hooks.retryShortcutsNeedingPermission = [shortcuts = std::weak_ptr<ShortcutSettings>{m_shortcuts}] {
        if (const auto self = shortcuts.lock())
            self->retryNeedingPermission();
    };
    hooks.lastAccountRefreshMs = [account = std::weak_ptr<Account>{m_account}]() -> std::optional<std::int64_t> {
        const auto self = account.lock();
        // A last refresh of 0 means none has happened, so it is reported as no value rather than
        // as a time.
        if (!self || self->lastRefresh() == 0)
            return std::nullopt;
        return self->lastRefresh();
    };
    hooks.signedIn = [account = std::weak_ptr<Account>{m_account}] {
        const auto self = account.lock();
        return self && self->snapshot()->has_value();
    };
    hooks.smsAvailable = [weak] {
        const auto self = weak.lock();
        return self && self->m_login->smsAvailable().get();
    };
    hooks.loginBusy = [weak] {
        const auto self = weak.lock();
        return self && self->m_login->busy().get();
    };
    hooks.voiceBusy = [weak] {
        const auto self = weak.lock();
        return self && self->m_voice && self->m_voice->busy();
    };
    m_activities
        = BackgroundActivities::create(m_services.ui, *m_services.monotonic, *m_services.wall, std::move(hooks));
    if (m_services.activation) {
        // The callback uses `m_activities` without a null test, so it is registered only after the
        // assignment above.
        m_services.activation->onBecameActive([weak] {
            if (const auto self = weak.lock())
                self->m_activities->becameActive();
        });
    }
    m_activities->startLoops();
}

} // namespace velmora

/*
 * Decides when the account refresh, update check, login service check and shortcut retry run,
 * while the hooks supply the work and the yes/no answers. Activation passes and the two loops are
 * static coroutines holding only a weak pointer: each locks it briefly, copies the hooks it needs,
 * and drops the lock before awaiting them. A sleeping or waiting task therefore never keeps the
 * object alive, and it ends when a later lock fails.
 */
#include "app/model/BackgroundActivities.h"

#include <utility>

#include "runtime/Cancelled.h"

namespace velmora {

std::shared_ptr<BackgroundActivities> BackgroundActivities::create(
    asio::any_io_executor ui, MonotonicClock& monotonic, const WallClock& wall, Hooks hooks)
{
    return std::shared_ptr<BackgroundActivities>{
        new BackgroundActivities{std::move(ui), monotonic, wall, std::move(hooks)}};
}

BackgroundActivities::BackgroundActivities(
    asio::any_io_executor ui, MonotonicClock& monotonic, const WallClock& wall, Hooks hooks)
    : m_ui(std::move(ui)), m_monotonic(monotonic), m_wall(wall), m_hooks(std::move(hooks))
{
}

void BackgroundActivities::startLoops()
{
    // The loops get the clock as a pointer because they sleep without holding the object, so the
    // clock must outlive both tasks.
    m_permissionWatch = Task<void>::spawn(m_ui, permissionLoop(weak_from_this(), &m_monotonic));
    m_periodicRefresh = Task<void>::spawn(m_ui, refreshLoop(weak_from_this(), &m_monotonic));
}

void BackgroundActivities::becameActive()
{
    // Two activations in quick succession make two passes; the operations guard themselves.
    (void)Task<void>::spawn(m_ui, activationPass(weak_from_this()));
}

bool BackgroundActivities::refreshOlderThan(std::int64_t ageMs) const
{
    // An empty hook counts like a missing time: refresh is due. With a limit of 15000 and a last
    // refresh at 100000, a clock at 115000 gives false and 115001 gives true.
    const auto last = m_hooks.lastAccountRefreshMs ? m_hooks.lastAccountRefreshMs() : std::nullopt;
    // Before the first refresh the last one lies in the distant past.
    return !last || m_wall.nowMilliseconds() - *last > ageMs;
}

namespace {

bool ask(const std::function<bool()>& question)
{
    // An unset question answers no, so an empty signedIn hook leads to the signed-out branch.
    return question && question();
}

} // namespace

Awaitable<void> BackgroundActivities::activationPass(std::weak_ptr<BackgroundActivities> weak)
{
    std::function<Awaitable<void>()> operation;
    if (auto self = weak.lock())
        operation = self->m_hooks.checkForUpdate;
    else
        co_return;
    if (operation)
        co_await operation();

    // The account is read only now, after the update check, as it stands at this moment.
    auto self = weak.lock();
    if (!self)
        co_return;
    const auto& hooks = self->m_hooks;
    if (!ask(hooks.signedIn)) {
        if (ask(hooks.smsAvailable) || ask(hooks.loginBusy))
            co_return;
        operation = hooks.checkLoginService;
    } else {
        if (ask(hooks.voiceBusy) || !self->refreshOlderThan(kActivationRefreshAgeMs))
            co_return;
        operation = hooks.refreshAccount;
    }
    // Releases the object before the wait; the hooks reference dangles from here if this was the
    // last owner, so only the copied operation may be used.
    self.reset();
    if (operation)
        co_await operation();
}

Awaitable<void> BackgroundActivities::permissionLoop(std::weak_ptr<BackgroundActivities> weak, MonotonicClock* clock)
{
    for (;;) {
        bool cancelled = false;
        try {
            co_await clock->sleep(kPermissionPeriod);
        } catch (const Cancelled&) {
            // A sleep ended by cancellation counts as finished: one last retry, then stop.
            cancelled = true;
        }
        auto self = weak.lock();
        if (!self)
            co_return;
        if (self->m_hooks.retryShortcutsNeedingPermission)
            self->m_hooks.retryShortcutsNeedingPermission();
        if (cancelled)
            co_return;
    }
}

Awaitable<void> BackgroundActivities::refreshLoop(std::weak_ptr<BackgroundActivities> weak, MonotonicClock* clock)
{
    for (;;) {
        // The first cycle comes a whole period after the start, not at once.
        try {
            co_await clock->sleep(kRefreshPeriod);
        } catch (const Cancelled&) {
            co_return;
        }
        std::function<Awaitable<void>()> refresh;
        std::function<Awaitable<void>()> update;
        if (auto self = weak.lock()) {
            const auto& hooks = self->m_hooks;
            // An activation refresh 100 s into the sleep is about 200000 ms old here, so this
            // cycle skips its own.
            if (ask(hooks.signedIn) && !ask(hooks.voiceBusy) && self->refreshOlderThan(kPeriodicRefreshAgeMs))
                refresh = hooks.refreshAccount;
            update = hooks.checkForUpdate;
        } else {
            co_return;
        }
        if (refresh)
            co_await refresh();
        // The object may have ended during the refresh, so its update check is then dropped.
        if (update && !weak.expired())
            co_await update();
    }
}

} // namespace velmora

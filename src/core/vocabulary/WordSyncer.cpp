#include "vocabulary/WordSyncer.h"

#include <exception>
#include <string>
#include <utility>

#include "runtime/Cancelled.h"
#include "support/Log.h"

namespace velmora {

std::shared_ptr<WordSyncer> WordSyncer::create(asio::any_io_executor ui, std::shared_ptr<WordSyncService> service,
    WordSyncStorage storage, const WallClock& wallClock, MonotonicClock& monotonic)
{
    return std::shared_ptr<WordSyncer>{
        new WordSyncer{std::move(ui), std::move(service), std::move(storage), wallClock, monotonic}};
}

WordSyncer::WordSyncer(asio::any_io_executor ui, std::shared_ptr<WordSyncService> service, WordSyncStorage storage,
    const WallClock& wallClock, MonotonicClock& monotonic)
    : m_ui(std::move(ui)), m_service(std::move(service)), m_storage(std::move(storage)), m_wallClock(wallClock),
      m_monotonic(monotonic)
{
}

WordSyncer::~WordSyncer()
{
    m_delay.cancel();
}

Awaitable<bool> WordSyncer::sync()
{
    if (m_detached)
        co_return false;
    if (m_running) {
        m_again = true;
        co_return true;
    }
    const auto self = shared_from_this();
    // Set before the run is spawned, so a call in this same turn already coalesces.
    m_running = true;
    m_lastFailed = false;
    // Its own task: cancelling the caller (a delayed sync replaced by a newer one) must
    // not abort a merge whose reply is on its way.
    m_run = Task<bool>::spawn(m_ui, run(self));
    const auto current = m_run;
    std::exception_ptr failure;
    try {
        co_return co_await current.join();
    } catch (...) {
        failure = std::current_exception();
    }
    // A run that `detach` cancelled merged nothing; a cancelled caller still sees Cancelled.
    if (self->m_detached && current.isDone() && isCancellation(failure))
        co_return false;
    std::rethrow_exception(failure);
}

void WordSyncer::syncSoon()
{
    if (m_detached)
        return;
    m_delay.cancel();
    auto weak = weak_from_this();
    auto& clock = m_monotonic;
    m_delay = Task<void>::spawnCallable(m_ui, [weak, &clock]() -> Awaitable<void> {
        co_await clock.sleep(kSyncDelay);
        if (const auto self = weak.lock())
            (void)co_await self->sync();
    });
}

void WordSyncer::cancelPending()
{
    m_delay.cancel();
    m_delay = {};
}

void WordSyncer::detach()
{
    m_detached = true;
    // Released, not only skipped: they hold on to the departing account's storage.
    m_storage = {};
    m_delay.cancel();
    m_delay = {};
    m_run.cancel();
}

const WordSyncStorage& WordSyncer::storage() const
{
    if (m_detached)
        throw Cancelled{};
    return m_storage;
}

Awaitable<bool> WordSyncer::run(std::shared_ptr<WordSyncer> self)
{
    std::exception_ptr failure;
    try {
        co_await self->passes();
    } catch (...) {
        failure = std::current_exception();
    }
    self->m_running = false;
    if (failure && isCancellation(failure))
        std::rethrow_exception(failure);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            logDefault(LogCategory::learning, std::string{"Word list not synchronised: "} + error.what());
        } catch (...) {
            logDefault(LogCategory::learning, "Word list not synchronised");
        }
    }
    self->m_lastFailed = failure != nullptr;
    co_return !failure;
}

// Any exception ends the run unsettled: a failed request, or storage that could not be
// read or written. Nothing is saved after such a failure.
Awaitable<void> WordSyncer::passes()
{
    for (int requests = 1;; ++requests) {
        m_again = false;
        auto sent = storage().loadLocal();
        // A repeated identifier goes out once: the stored list loses the repeat as well, so
        // that the list the user has and the list the service merged agree.
        if (auto unique = WordSync::withoutRepeatedIds(sent); unique.size() != sent.size()) {
            storage().saveLocal(unique);
            sent = std::move(unique);
        }
        auto words = WordSync::outgoing(sent, storage().loadState(), m_wallClock.nowMilliseconds());
        const auto reply = co_await m_service->mergeWords(std::move(words));
        // A reply to a list that has changed since is never adopted: it would undo the
        // change. The next pass sends the list as it is now.
        if (storage().loadLocal() == sent) {
            const auto adoption = WordSync::adopt(reply, sent);
            if (adoption.local != sent)
                storage().saveLocal(adoption.local);
            storage().saveState(adoption.state);
            if (!m_again)
                co_return;
        }
        if (requests >= kMaxRequestsPerRun)
            co_return;
    }
}

} // namespace velmora

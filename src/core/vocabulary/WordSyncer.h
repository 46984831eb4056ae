#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "vocabulary/WordSync.h"
#include "vocabulary/WordSyncService.h"

namespace velmora {

// Where the syncer reads and writes the account's word list and its state. All four are
// called on the UI executor only.
struct WordSyncStorage {
    // The current local list; an absent list is an empty one. Throws (any
    // std::exception) when a stored list exists but cannot be read: the run then stops,
    // because an empty list would turn every known word into a deletion on the service.
    std::function<std::vector<LocalWord>()> loadLocal = {};
    // Replaces the local list. Throws when it could not be stored; the state is then
    // left as it was, so the next run does not take the unsaved words for deletions.
    std::function<void(const std::vector<LocalWord>&)> saveLocal = {};
    // The stored state; the owner reads an absent or unreadable value as the empty state.
    std::function<WordSyncState()> loadState = {};
    std::function<void(const WordSyncState&)> saveState = {};
};

// The per-account runner of the word-list merge. It runs one merge loop at a time,
// coalesces the requests that arrive meanwhile, and adopts a reply only when the local
// list did not change while the request was under way.
//
// Lives on the UI executor. Held by shared_ptr: a run under way when the owner drops the
// syncer finishes on its own (its storage then acts on the account it was made for),
// while a pending delayed sync is cancelled. An account that is deleted must not have its
// list or state written again by such a late run: `detach` stops the syncer for good.
class WordSyncer : public std::enable_shared_from_this<WordSyncer> {
public:
    static constexpr auto kSyncDelay = std::chrono::seconds{2};
    static constexpr int kMaxRequestsPerRun = 4;

    // `wallClock` stamps new and deleted words; `monotonic` measures the delay of
    // `syncSoon`. Both clocks must outlive the syncer. Nothing runs at creation.
    [[nodiscard]] static std::shared_ptr<WordSyncer> create(asio::any_io_executor ui,
        std::shared_ptr<WordSyncService> service, WordSyncStorage storage, const WallClock& wallClock,
        MonotonicClock& monotonic);

    ~WordSyncer();
    WordSyncer(const WordSyncer&) = delete;
    WordSyncer& operator=(const WordSyncer&) = delete;

    // Runs merges until the local list is settled and returns true; returns false when
    // a request failed or the local list could not be read. Never throws, but for
    // Cancelled when the awaiting task is cancelled, which leaves the run itself alone.
    // Called during a run, it only asks that run for one more pass and returns true at once.
    [[nodiscard]] Awaitable<bool> sync();

    // Syncs 2 seconds after the last of a burst of calls: each call restarts the delay.
    void syncSoon();
    // Drops a pending delayed sync; a run already under way goes on.
    void cancelPending();

    // Stops the syncer for good, for an account that is going away: the storage callbacks
    // are released and never called again, a pending delayed sync is dropped, and a run
    // under way is cancelled (its `sync` callers get false, and a reply that still arrives
    // is dropped unread). Every later `sync` returns false without a request.
    void detach();
    [[nodiscard]] bool detached() const noexcept { return m_detached; }

    [[nodiscard]] bool running() const noexcept { return m_running; }
    // The last run ended without merging: a request failed or the local list was unreadable.
    [[nodiscard]] bool lastFailed() const noexcept { return m_lastFailed; }
    [[nodiscard]] bool syncPending() const noexcept { return m_delay.isValid() && !m_delay.isDone(); }

private:
    WordSyncer(asio::any_io_executor ui, std::shared_ptr<WordSyncService> service, WordSyncStorage storage,
        const WallClock& wallClock, MonotonicClock& monotonic);

    // One run; `self` keeps the syncer alive until it ends.
    static Awaitable<bool> run(std::shared_ptr<WordSyncer> self);
    Awaitable<void> passes();
    // The callbacks while attached; throws Cancelled once detached, ending the run.
    [[nodiscard]] const WordSyncStorage& storage() const;

    asio::any_io_executor m_ui;
    std::shared_ptr<WordSyncService> m_service;
    WordSyncStorage m_storage;
    const WallClock& m_wallClock;
    MonotonicClock& m_monotonic;
    bool m_running = false;
    bool m_again = false;
    bool m_lastFailed = false;
    bool m_detached = false;
    Task<bool> m_run;
    Task<void> m_delay;
};

} // namespace velmora

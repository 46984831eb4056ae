#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lookup/LocalDictionary.h"
#include "lookup/LookupResult.h"
#include "lookup/LookupService.h"
#include "runtime/Asio.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/NetworkReachability.h"

namespace velmora {

// The state machine behind every English word lookup (the manual lookup, the word under
// the pointer, the practice box). It checks the input, answers a repeated lookup from a
// cache of charged results without using quota, refuses to start while offline, and
// otherwise asks the service to explain the word in its sentence, checks the delivery,
// fills in the phonetic and basic meaning from the local dictionary, shows the result at
// once and then confirms the delivery so that the service records the charge. Every
// outcome ends in one sentence in `notice`.
//
// One lookup at a time. Lives on the UI executor: every call, every callback and every
// step of a lookup between its waits runs there. A lookup that was cancelled or
// superseded never changes the state after its next wait.
class LookupCoordinator {
public:
    // The cache key: the trimmed word, the context exactly as passed, the policy version.
    struct Key {
        std::string word = {};
        std::string context = {};
        std::string version = {};
        bool operator==(const Key&) const = default;
    };

    enum class Regenerate : bool { no, yes }; // yes: ask the service even when cached
    enum class Force : bool { no, yes }; // no: a lookup whose charge is being confirmed goes on

    // Ends in "次数", unlike NetworkReachability::offlineNotice, which ends in "额度".
    static constexpr std::string_view offlineNotice = "没有连接网络。请连上 Wi-Fi 或其他网络后再试，这次没有占用次数。";
    static constexpr std::size_t kCacheCapacity = 64;
    static constexpr std::size_t kMaxWordCharacters = 100;
    static constexpr std::size_t kMaxContextCharacters = 2'000;

    // `ui` runs the coordinator. `dictionaryReads` runs the reads of `dictionary`, which
    // must not overlap: a strand of the blocking executor (or, in tests, a manual
    // executor). `reachability` is read on the UI executor before a lookup is sent and when
    // one fails. Nothing starts here; there is no service until `attach`.
    LookupCoordinator(asio::any_io_executor ui, asio::any_io_executor dictionaryReads,
        std::shared_ptr<NetworkReachability> reachability = NetworkReachability::shared());
    // A lookup still running is cancelled and never touches the destroyed coordinator.
    ~LookupCoordinator();
    LookupCoordinator(const LookupCoordinator&) = delete;
    LookupCoordinator& operator=(const LookupCoordinator&) = delete;

    // Cancels any lookup with force, keeps `service` (nothing when signed out), empties the
    // cache, clears the shown result and context, and shows the starting notice, or
    // "请先登录。" without a service.
    void attach(std::shared_ptr<LookupService> service);

    // Starts a lookup of `word` (trimmed here) in `context` (taken as it is), or answers at
    // once from the cache, or only sets a notice (input too long or blank, offline). Does
    // nothing while a lookup runs or without a service. Never throws.
    void query(std::string word, std::string context, Regenerate regenerate = Regenerate::no);

    // Ends the running lookup at once, unless it is confirming its charge and `force` is
    // no. A lookup that was running leaves no result and the notice "已取消。"; the service
    // is told to cancel its task in the background, the outcome ignored.
    void cancel(Force force);

    // Cancels with force, then clears the result, its identifier and the context, and
    // shows the starting notice.
    void clearPresentation();

    // The result with the dictionary's phonetic when it has one, and the dictionary's
    // meaning as the basic meaning when the service gave none (or only white space).
    // Unchanged without a dictionary or an entry for the result's word. Blocks on SQLite:
    // the coordinator calls it on `dictionaryReads`.
    [[nodiscard]] static LookupResult withDictionary(LookupResult result, LocalDictionary* dictionary);

    // Announced before every change of the observable properties below.
    [[nodiscard]] ChangeSignal& changed() noexcept { return m_changed; }

    [[nodiscard]] bool busy() const noexcept { return m_busy; } // a lookup runs
    [[nodiscard]] bool confirming() const noexcept { return m_confirming; } // shown, charge being confirmed
    [[nodiscard]] const std::optional<LookupResult>& result() const noexcept { return m_result; }
    [[nodiscard]] const std::string& context() const noexcept { return m_context; } // of the shown or running lookup
    // The task identifier for a fresh result, a new UUID for each answer from the cache.
    [[nodiscard]] const std::optional<std::string>& resultID() const noexcept { return m_resultID; }
    [[nodiscard]] const std::string& notice() const noexcept { return m_notice; }

    // Told each accepted service result, enriched, with its context, before its charge
    // is confirmed. Not for an answer from the cache.
    std::function<void(const LookupResult&, const std::string&)> onResult;
    // Read on `dictionaryReads` by each lookup, which keeps its own reference: replacing
    // it while a lookup reads is safe. Empty: lookups run without local enrichment.
    std::shared_ptr<LocalDictionary> dictionary;
    // Told when a lookup that reached the service ends while still current, whatever its
    // outcome. Not for a cached answer, rejected input, the offline refusal or a
    // cancelled lookup.
    std::function<void()> onCompletion;

    [[nodiscard]] std::size_t cacheSizeForTesting() const noexcept { return m_cache.size(); }

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    // What one lookup carries: its own copies, so that nothing it needs can change under it.
    struct Run {
        LookupCoordinator* owner = nullptr;
        std::weak_ptr<void> alive; // expires with the owner
        asio::any_io_executor ui;
        Generation::Id generation = 0;
        std::shared_ptr<LookupService> service;
        std::string word;
        std::string context;
        std::string taskID;
        Key key;

        // The owner still exists and this is still its current lookup.
        [[nodiscard]] bool current() const;
    };

    // The lookup itself. Static: it reaches the coordinator only through `run.owner`, and
    // only after `run.current()` said the owner is still there.
    static Awaitable<void> lookup(Run run);
    static Awaitable<void> fail(const Run& run, std::exception_ptr error);
    static void finish(const Run& run);
    // Tells the service to cancel `taskID` from a task of its own on `ui` and ignores the
    // outcome. A task of its own, because the run that asks may itself be cancelled.
    static void cancelInBackground(
        const asio::any_io_executor& ui, std::shared_ptr<LookupService> service, std::string taskID);
    [[nodiscard]] std::string failureNotice(const std::exception_ptr& error) const;
    void store(const Key& key, const LookupResult& result);

    asio::any_io_executor m_ui;
    asio::any_io_executor m_dictionaryReads;
    std::shared_ptr<NetworkReachability> m_reachability;

    ChangeSignal m_changed;
    Published<bool> m_busy{m_changed, false};
    Published<bool> m_confirming{m_changed, false};
    Published<std::optional<LookupResult>> m_result{m_changed};
    Published<std::string> m_context{m_changed};
    Published<std::optional<std::string>> m_resultID{m_changed};
    Published<std::string> m_notice;

    std::unordered_map<Key, LookupResult, KeyHash> m_cache;
    std::shared_ptr<LookupService> m_service;
    Generation m_generation;
    std::optional<std::string> m_taskID; // present exactly while a lookup is current
    Task<void> m_operation;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace velmora

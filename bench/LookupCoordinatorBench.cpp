// Lookups per second through LookupCoordinator against a service that answers at once:
//   cachedLookup        a repeat of a charged lookup, answered from the cache (checks,
//                       key, a fresh result identifier, the published changes);
//   enrichedLookup      a whole lookup (create, delivery checks, dictionary read on the
//                       built database, confirm, cache) with everything on the manual UI
//                       executor, so the coordinator's own cost shows;
//   enrichedLookupOnStrand  the same with the dictionary read on a blocking-executor strand, as
//                       the application runs it: the price of the two thread hops.
// A lookup waits on the network for a second or more; the goal is that the coordinator's
// own work stays below a millisecond even for the whole enriched lookup. Run it optimised:
//   bench_LookupCoordinatorBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "client/LookupRequest.h"
#include "lookup/LocalDictionary.h"
#include "lookup/LookupCoordinator.h"
#include "runtime/BlockingExecutor.h"
#include "support/Digest.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

constexpr auto kDatabase = VELMORA_RESOURCE_DIR_IN_BUILD "/Dictionary/dictionary.sqlite";
constexpr auto kSentence = "The ship sailed from the quay at dawn, and the running crew waved.";
const std::array<std::string, 4> kWords = {"ship", "sailed", "quay", "running"};

// Answers every call at once with a well-formed reply.
class ImmediateLookupService final : public LookupService {
public:
    Awaitable<LookupDelivery> createLookup(std::string word, std::string, std::string id) override
    {
        auto delivery = LookupDelivery{
            .taskId = std::move(id),
            .attempt = 1,
            .deliveryId = randomUuid(),
            .result = LookupResult{.word = std::move(word), .meaning = "the meaning here", .translation = "译文"},
            .policyVersion = std::string{kLookupPolicyVersion},
        };
        co_return delivery;
    }
    Awaitable<LookupReceipt> confirmLookup(std::string id, std::string) override
    {
        auto receipt = LookupReceipt{.taskId = std::move(id), .outcome = "delivered", .chargedUnits = 1};
        co_return receipt;
    }
    Awaitable<std::optional<LookupReceipt>> lookupReceipt(std::string) override { co_return std::nullopt; }
    Awaitable<void> cancelTask(std::string) override { co_return; }
};

std::shared_ptr<LocalDictionary> builtDictionary()
{
    auto opened = LocalDictionary::open(kDatabase);
    if (!opened)
        throw std::runtime_error{"the built dictionary database is missing"};
    return std::make_shared<LocalDictionary>(std::move(*opened));
}

void cachedLookup(benchmark::State& state)
{
    ManualExecutor ui;
    LookupCoordinator lookup{ui, ui, NetworkReachability::make()};
    lookup.attach(std::make_shared<ImmediateLookupService>());
    lookup.query("ship", kSentence);
    ui.runUntilIdle();
    for (auto _ : state) {
        lookup.query("ship", kSentence);
        benchmark::DoNotOptimize(lookup.resultID());
    }
    if (lookup.notice() != "刚刚查过这个词，直接用上次的结果，不占用次数。")
        state.SkipWithError("not answered from the cache");
}
BENCHMARK(cachedLookup);

void enrichedLookup(benchmark::State& state)
{
    ManualExecutor ui;
    LookupCoordinator lookup{ui, ui, NetworkReachability::make()};
    lookup.dictionary = builtDictionary();
    lookup.attach(std::make_shared<ImmediateLookupService>());
    std::size_t next = 0;
    for (auto _ : state) {
        lookup.query(kWords[next++ % kWords.size()], kSentence, LookupCoordinator::Regenerate::yes);
        ui.runUntilIdle();
    }
    if (lookup.busy() || !lookup.result() || !lookup.result()->phonetic)
        state.SkipWithError("the lookup did not end enriched");
}
BENCHMARK(enrichedLookup);

void enrichedLookupOnStrand(benchmark::State& state)
{
    BlockingExecutor blocking{1};
    ManualExecutor ui;
    LookupCoordinator lookup{ui, blocking.makeStrand(), NetworkReachability::make()};
    lookup.dictionary = builtDictionary();
    lookup.attach(std::make_shared<ImmediateLookupService>());
    std::size_t next = 0;
    for (auto _ : state) {
        lookup.query(kWords[next++ % kWords.size()], kSentence, LookupCoordinator::Regenerate::yes);
        if (!ui.runUntil([&] { return !lookup.busy(); })) {
            state.SkipWithError("the lookup did not end");
            break;
        }
    }
    if (!lookup.result() || !lookup.result()->phonetic)
        state.SkipWithError("the lookup did not end enriched");
}
BENCHMARK(enrichedLookupOnStrand);

} // namespace
} // namespace velmora

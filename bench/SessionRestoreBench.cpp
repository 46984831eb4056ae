// The start-up restore of a saved session against the stand-in: Account::loadSession
// (the login-service check, the vault load, the account read, the attach, the refresh and
// the second check) against the same vault load and the same requests made directly by a
// client. Goal: the model within 1.3 times the direct calls. The stand-in is the test
// support's; run it optimised, from the build tree:
//   bench_SessionRestoreBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "app/model/AppModel.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Task.h"
#include "support/ModelHarness.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

// One stand-in and one saved session for the whole run.
struct World {
    World()
    {
        const auto token = standin.signIn("bench-computer");
        session = StoredConsumerSession{.endpoint = boost::urls::url{standin.endpoint()},
            .accountID = "standin-account-1",
            .token = token,
            .expiresAt = 4'000'000'000'000};
    }

    StandinProcess standin;
    BackgroundExecutor background{2};
    StoredConsumerSession session;
};

World& world()
{
    static World shared;
    return shared;
}

template <typename T> T runToEnd(testing::ModelHarness& h, std::function<Awaitable<T>()> work)
{
    const auto task = Task<T>::spawnCallable(h.ui.executor(), std::move(work));
    if (!h.ui.runUntil([&] { return task.isDone(); }))
        throw std::runtime_error{"the run did not end"};
    return task.resultForTesting();
}

void prepare(testing::ModelHarness& h)
{
    auto& w = world();
    h.permissions = testing::noPermissions();
    h.endpoint = boost::urls::url{w.standin.endpoint()};
    h.customize = [&w](AppModelServices& services) {
        services.makeClient = [&w](const boost::urls::url& url, std::optional<std::string> bearer) {
            return std::make_shared<ConsumerServiceClient>(url, std::move(bearer), w.background.executor());
        };
    };
    ConsumerSessionVault vault{h.endpoint, h.keychain, h.ui.executor()};
    runToEnd<bool>(h, [&]() -> Awaitable<bool> {
        co_await vault.save(w.session, h.clock.nowMilliseconds());
        co_return true;
    });
}

// GCC 12 inlines asio's frame allocation (aligned_alloc, released by asio's own sized
// delete) into this coroutine's ramp and then reports the pair as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void DirectCalls(benchmark::State& state)
{
    auto& w = world();
    testing::ModelHarness h;
    prepare(h);
    ConsumerSessionVault vault{h.endpoint, h.keychain, h.ui.executor()};
    for (auto _ : state) {
        const auto ok = runToEnd<bool>(h, [&]() -> Awaitable<bool> {
            const auto open = ConsumerServiceClient{h.endpoint, std::nullopt, w.background.executor()};
            (void)co_await open.serviceInfo();
            const auto stored = co_await vault.load(h.clock.nowMilliseconds());
            const auto client = ConsumerServiceClient{h.endpoint, stored->token, w.background.executor()};
            (void)co_await client.snapshot();
            (void)co_await client.snapshot();
            (void)co_await client.devices();
            (void)co_await client.resetCards();
            (void)co_await client.serviceInfo();
            (void)co_await open.serviceInfo();
            co_return true;
        });
        benchmark::DoNotOptimize(ok);
    }
}

#pragma GCC diagnostic pop

void ModelRestore(benchmark::State& state)
{
    testing::ModelHarness h;
    prepare(h);
    std::shared_ptr<AppModel> model;
    for (auto _ : state) {
        state.PauseTiming();
        model.reset();
        model = h.make();
        state.ResumeTiming();
        runToEnd<bool>(h, [model]() -> Awaitable<bool> {
            co_await model->account().loadSession();
            co_return true;
        });
        state.PauseTiming();
        if (!model->client())
            throw std::runtime_error{"the session was not restored: " + accountNoticeText(model->account().notice())};
        // The refresh's word sync runs on its own; it is not part of the start.
        h.ui.runUntil([&] { return !model->wordSyncer() || !model->wordSyncer()->running(); });
        state.ResumeTiming();
    }
}

BENCHMARK(DirectCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModelRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace velmora

// The application model's construction against what it cannot avoid: opening the
// preference file and the session vault. The file already holds a "device-id", so the model
// has nothing to write, and neither does the baseline (a synced write in the baseline alone
// made the model look fifty times cheaper than it is). The windows, the microphone and the
// speech service are fakes; the preference file and the vault are real.
// Goal: construction within 1.5 times the stores alone.
#include <benchmark/benchmark.h>

#include <boost/asio/strand.hpp>

#include "client/ConsumerSessionVault.h"
#include "runtime/BackgroundExecutor.h"
#include "support/Digest.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

// A preference file as a user's looks after some use.
void fill(Preferences& preferences)
{
    preferences.set("voice-mode", "original");
    preferences.set("my-language", "zh");
    preferences.set("target-language", "en");
    preferences.set("recording-cue", "木语");
    preferences.set("device-id", randomUuid());
    auto words = nlohmann::json::array();
    for (int i = 0; i < 200; ++i)
        words.push_back({{"id", randomUuid()}, {"text", "word" + std::to_string(i)}, {"kind", "英文词"}});
    preferences.set("words.acct-1", words);
}

void StoresAlone(benchmark::State& state)
{
    testing::ModelHarness h;
    fill(*h.store);
    BackgroundExecutor background{1};
    const auto strand = asio::make_strand(background.executor());
    for (auto _ : state) {
        auto preferences = Preferences::open(h.preferencesFile());
        ConsumerSessionVault vault{h.endpoint, h.keychain, strand};
        benchmark::DoNotOptimize(preferences);
        benchmark::DoNotOptimize(vault);
    }
}
BENCHMARK(StoresAlone)->Unit(benchmark::kMicrosecond);

void ModelConstruction(benchmark::State& state)
{
    testing::ModelHarness h;
    fill(*h.store);
    BackgroundExecutor background{1};
    for (auto _ : state) {
        h.store.emplace(Preferences::open(h.preferencesFile()));
        auto model = h.make();
        benchmark::DoNotOptimize(model);
        state.PauseTiming();
        model.reset();
        h.runUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(ModelConstruction)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velmora

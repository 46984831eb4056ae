// From the voice shortcut's press to the voice session's start, with 200 words of the
// user's own in the stored list, against reading and cleaning that list alone (what the
// start adds to the press). Goal: the press within 1.5 times the list alone.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "support/FakeVoiceAudioSource.h"
#include "support/FakeVoiceService.h"
#include "support/ModelHarness.h"
#include "voice/CommonVocabulary.h"

namespace velmora {
namespace {

// No two texts are equal, since each carries its own number between the blanks, from " 常用词 word0 "
// to " 常用词 word199 ".
nlohmann::json ownWords()
{
    auto list = nlohmann::json::array();
    for (int i = 0; i < 200; ++i)
        list.push_back(
            {{"id", std::to_string(i)}, {"text", " 常用词 word" + std::to_string(i) + " "}, {"kind", "其他"}});
    return list;
}

// The harness is declared first and so destroyed last: the model is made from it and must go
// before it.
struct SignedIn {
    testing::ModelHarness harness;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<testing::FakeVoiceService> service = std::make_shared<testing::FakeVoiceService>();

    SignedIn()
    {
        harness.permissions = testing::noPermissions();
        harness.showEditor(100);
        model = harness.make();
        ConsumerAccountSnapshot snapshot;
        snapshot.account.id = "acct-1";
        snapshot.quota.voice.availableUnits = 1'000;
        model->account().install(std::make_shared<ConsumerServiceClient>(
                                     harness.endpoint, std::optional<std::string>{"t"}, harness.transport),
            snapshot, false, false);
        model->voice()->attach(service);
        // The key ends in the account id of the snapshot above, and OwnWordsAlone reads this same
        // key, so all three must change together.
        model->preferences()->set("words.acct-1", ownWords());
        // Runs what the install, the attach and the stored list have queued, so that none of it
        // falls into the first timed press.
        harness.runUntilIdle();
    }
    ~SignedIn()
    {
        // Detaching in the destructor body, then draining, lets the queued work finish while the
        // model and the harness still exist.
        model->voice()->attach(nullptr);
        harness.runUntilIdle();
    }
};

void PressToStart(benchmark::State& state)
{
    SignedIn signedIn;
    auto& model = *signedIn.model;
    for (auto _ : state) {
        model.dictation().toggleFromShortcut();
        // The harness has not run its queue yet, so the timed part is only what the press does
        // before it returns.
        benchmark::DoNotOptimize(model.voice()->phase().get());
        state.PauseTiming();
        // For the same reason a good press is still authorizing here. Any other phase ends the
        // benchmark, as its time would not be that of a start.
        if (model.voice()->phase().get() != VoiceCoordinator::Phase::authorizing) {
            state.SkipWithError("the press did not start a recording");
            break;
        }
        // Cancelling and draining ends this session, so the next toggle meets an idle coordinator
        // and starts again instead of acting on a running one.
        model.voice()->cancel(VoiceCoordinator::Force::yes);
        signedIn.harness.runUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(PressToStart);

void OwnWordsAlone(benchmark::State& state)
{
    SignedIn signedIn;
    const auto* store = signedIn.model->preferences();
    for (auto _ : state) {
        // Read inside the loop, so that fetching the list and copying out its texts count in each
        // iteration along with the cleaning.
        const auto stored = store->value("words.acct-1");
        std::vector<std::string> texts;
        for (const auto& element : *stored)
            texts.push_back(element.at("text").get<std::string>());
        benchmark::DoNotOptimize(CommonVocabulary::cleaned(texts));
    }
}
BENCHMARK(OwnWordsAlone);

} // namespace
} // namespace velmora

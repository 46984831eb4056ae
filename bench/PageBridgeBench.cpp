// The page bridge against nlohmann alone.
// - A push with the vocabulary list (500 entries) and 200 own words: the coordinator's
//   `sendState` against building and serialising a JSON value of the same shape and size
//   with nlohmann. Goal: at most 1.5 times.
// - A 32 KB message: the guard and the dispatch against parsing it. Goal: at most 2 times.
// The model runs over the test fakes (no desktop query); the vocabulary version moves
// before every push, outside the timing, so that every push carries the list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "app/bridge/Coordinator.h"
#include "support/FakePageHost.h"
#include "support/ModelHarness.h"
#include "system/PageMessageGuard.h"
#include "vocabulary/VocabularyBook.h"

namespace velmora {
namespace {

constexpr int kEntries = 500;
constexpr int kWords = 200;

std::vector<VocabularyEntry> entries()
{
    std::vector<VocabularyEntry> list;
    for (int i = 0; i < kEntries; ++i) {
        const auto word = "word" + std::to_string(i);
        list.push_back(VocabularyEntry{.id = word,
            .word = word,
            .phonetic = "ˈwɜːd",
            .basicMeaning = "n. 单词；话语",
            .contexts = {{.meaning = "词语",
                .sentence = "A word " + std::to_string(i) + " in a sentence of moderate length.",
                .translation = "一个中等长度句子里的词。"}},
            .addedAt = VocabularyDate{std::chrono::seconds{1'765'000'000 + i}},
            .updatedAt = VocabularyDate{std::chrono::seconds{1'765'000'000 + i}},
            .mastered = i % 3 == 0});
    }
    return list;
}

nlohmann::json words()
{
    auto list = nlohmann::json::array();
    for (int i = 0; i < kWords; ++i)
        list.push_back({{"id", "w-" + std::to_string(i)}, {"text", "常用词" + std::to_string(i)}, {"kind", "其他"}});
    return list;
}

struct Bridge {
    testing::ModelHarness harness;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<testing::FakePageHost> host = std::make_shared<testing::FakePageHost>();
    std::shared_ptr<ApprovedInterface::Coordinator> coordinator;

    Bridge()
    {
        const auto book = VocabularyBook::file("acct-1", harness.folder.path() / "data");
        std::filesystem::create_directories(book.parent_path());
        std::ofstream{book} << VocabularyBook::encode(entries());
        harness.store->set("words.acct-1", words());
        harness.permissions = testing::noPermissions();
        model = harness.make();
        harness.signIn(*model, "acct-1", false);
        coordinator = ApprovedInterface::Coordinator::create(model, host);
        host->post(R"({"action":"ready"})");
        harness.runUntilIdle();
        host->scripts.clear();
    }
    ~Bridge()
    {
        coordinator->dismantle();
        coordinator.reset();
        harness.runUntilIdle();
    }
};

void SendStateWithVocabulary(benchmark::State& state)
{
    Bridge bridge;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Moves the version and writes nothing. The push this change schedules runs only
        // after the timed one, which therefore is the one that carries the list.
        bridge.model->vocabulary().remove("not-in-the-book");
        bridge.host->scripts.clear();
        state.ResumeTiming();
        bridge.coordinator->sendState();
        benchmark::DoNotOptimize(bridge.host->scripts);
        state.PauseTiming();
        bytes = bridge.host->scripts.empty() ? 0 : bridge.host->scripts.back().size();
        bridge.harness.runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SendStateWithVocabulary)->Unit(benchmark::kMicrosecond);

// The same object built by hand from the same sources and serialised: what any push of
// this state must cost.
void NlohmannAlone(benchmark::State& state)
{
    Bridge bridge;
    const auto sample = bridge.coordinator->buildState();
    const auto& book = bridge.model->vocabulary().entries().get();
    const auto stored = words();
    for (auto _ : state) {
        nlohmann::ordered_json object;
        for (const auto& [key, value] : sample.items()) {
            if (key != "vocabulary" && key != "words")
                object[key] = value;
        }
        auto list = nlohmann::ordered_json::array();
        for (const auto& entry : book) {
            auto contexts = nlohmann::ordered_json::array();
            for (const auto& context : entry.contexts)
                contexts.push_back({{"meaning", context.meaning}, {"sentence", context.sentence},
                    {"translation", context.translation}});
            nlohmann::ordered_json item;
            item["id"] = entry.id;
            item["word"] = entry.word;
            item["phonetic"] = entry.phonetic;
            item["basicMeaning"] = entry.basicMeaning;
            item["mastered"] = entry.mastered;
            item["addedAt"] = entry.addedAt.time_since_epoch().count() * 1000;
            item["updatedAt"] = entry.updatedAt.time_since_epoch().count() * 1000;
            item["contexts"] = std::move(contexts);
            list.push_back(std::move(item));
        }
        object["vocabulary"] = std::move(list);
        object["words"] = nlohmann::ordered_json::parse(stored.dump());
        auto text = "window.velmoraReceive("
            + object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")";
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(NlohmannAlone)->Unit(benchmark::kMicrosecond);

// A message of 32 KB that reaches an action (finishing a recording that is not running).
std::string bigMessage()
{
    const std::string head = R"({"action":"finishVoice","pad":")";
    const std::string tail = R"("})";
    return head + std::string(kPageMessageLimit - head.size() - tail.size(), 'x') + tail;
}

void GuardAndDispatch(benchmark::State& state)
{
    Bridge bridge;
    const auto message = bigMessage();
    for (auto _ : state) {
        bridge.coordinator->receive(message);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(GuardAndDispatch)->Unit(benchmark::kMicrosecond);

void ParseAlone(benchmark::State& state)
{
    const auto message = bigMessage();
    for (auto _ : state) {
        auto body = nlohmann::json::parse(message);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(ParseAlone)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velmora

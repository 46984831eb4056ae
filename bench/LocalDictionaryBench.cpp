// Lookups per second through LocalDictionary against the bare SQLite loop it wraps (reset,
// bind, step, copy three columns) on the same built database and the same words. The
// wrapper's own work (trimming, lower-casing, the length check) should cost little
// next to the query: the goal is at least 0.9 of the bare loop's rate. Run it optimised,
// with repetitions interleaved so that a busy machine slows both alike:
//   bench_LocalDictionaryBench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "lookup/LocalDictionary.h"

namespace velmora {
namespace {

constexpr auto kDatabase = VELMORA_RESOURCE_DIR_IN_BUILD "/Dictionary/dictionary.sqlite";
constexpr auto kQuery = "select ipa, meaning, lemma from words where word = ?";

struct CloseDatabase {
    void operator()(sqlite3* database) const noexcept { sqlite3_close(database); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// Every 37th key of the table, spread over the whole alphabet, plus a few words that are
// not there: the same list for both loops.
const std::vector<std::string>& words()
{
    static const auto sample = [] {
        std::vector<std::string> result;
        sqlite3* raw = nullptr;
        sqlite3_open_v2(kDatabase, &raw, SQLITE_OPEN_READONLY, nullptr);
        const std::unique_ptr<sqlite3, CloseDatabase> database{raw};
        sqlite3_stmt* rawStatement = nullptr;
        sqlite3_prepare_v2(database.get(), "select word from words", -1, &rawStatement, nullptr);
        const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement{rawStatement};
        for (int row = 0; statement && sqlite3_step(statement.get()) == SQLITE_ROW; ++row) {
            if (row % 37 == 0)
                result.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
        }
        for (const auto* missing : {"qwzx", "zzzzzz", "velmora", "abcdefgh"})
            result.emplace_back(missing);
        return result;
    }();
    return sample;
}

std::string column(sqlite3_stmt* statement, int index)
{
    const auto* text = sqlite3_column_text(statement, index);
    const int bytes = sqlite3_column_bytes(statement, index);
    return text ? std::string{reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)} : std::string{};
}

void localDictionary(benchmark::State& state)
{
    auto dictionary = LocalDictionary::open(kDatabase);
    const auto& sample = words();
    if (!dictionary || sample.size() < 100) {
        state.SkipWithError("the dictionary database is missing; build the velmora_dictionary target");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto entry = dictionary->entry(sample[next]);
        benchmark::DoNotOptimize(entry);
        next = next + 1 == sample.size() ? 0 : next + 1;
    }
    state.counters["queries"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// `immutable`: opened the way LocalDictionary opens it, so the ratio compares the wrapper
// alone; otherwise as a plain read-only file, which locks and checks for changes on every
// read (what the immutable open saves).
void bareStatement(benchmark::State& state, bool immutable)
{
    sqlite3* raw = nullptr;
    const auto uri = LocalDictionary::immutableUri(kDatabase);
    if (immutable)
        sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    else
        sqlite3_open_v2(kDatabase, &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, CloseDatabase> database{raw};
    sqlite3_stmt* rawStatement = nullptr;
    sqlite3_prepare_v2(database.get(), kQuery, -1, &rawStatement, nullptr);
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement{rawStatement};
    const auto& sample = words();
    if (!statement || sample.size() < 100) {
        state.SkipWithError("the dictionary database is missing; build the velmora_dictionary target");
        return;
    }
    auto* query = statement.get();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& word = sample[next];
        sqlite3_reset(query);
        sqlite3_clear_bindings(query);
        sqlite3_bind_text(query, 1, word.data(), static_cast<int>(word.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(query) == SQLITE_ROW) {
            auto ipa = column(query, 0);
            auto meaning = column(query, 1);
            auto lemma = column(query, 2);
            benchmark::DoNotOptimize(ipa);
            benchmark::DoNotOptimize(meaning);
            benchmark::DoNotOptimize(lemma);
        }
        next = next + 1 == sample.size() ? 0 : next + 1;
    }
    state.counters["queries"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The wrapper's own share of a lookup, measured apart: the key of a word as it comes from
// a page ("Went"), and of one that takes the Unicode path.
void normalisedKey(benchmark::State& state, const char* word)
{
    for (auto _ : state) {
        auto key = LocalDictionary::normalisedKey(word);
        benchmark::DoNotOptimize(key);
    }
}

BENCHMARK_CAPTURE(bareStatement, immutable, true)->Name("LocalDictionary/bareStatement");
BENCHMARK_CAPTURE(bareStatement, locking, false)->Name("LocalDictionary/bareStatement/lockingOpen");
BENCHMARK(localDictionary)->Name("LocalDictionary/entry");
BENCHMARK_CAPTURE(normalisedKey, ascii, "Went")->Name("LocalDictionary/normalisedKey/ascii");
BENCHMARK_CAPTURE(normalisedKey, unicode, "\u00A0Ärger")->Name("LocalDictionary/normalisedKey/unicode");

} // namespace
} // namespace velmora

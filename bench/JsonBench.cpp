/*
 * Measures JSON both ways: parsing a list of 500 words and reading its fields through JsonFields,
 * and building a small request body with JsonObject. The list is encoded once at start-up, outside
 * the timed loops.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "support/JsonFields.h"

namespace velmora {
namespace {

// Appended, not `"W" + std::to_string(i)`, which trips a false -Wrestrict in g++ 12 at -O3.
std::string numbered(std::string prefix, int i)
{
    prefix += std::to_string(i);
    return prefix;
}

const std::string kWordList = [] {
    nlohmann::json words = nlohmann::json::array();
    for (int i = 0; i < 500; ++i)
        words.push_back(
            {{"id", numbered("W", i)}, {"text", numbered("word", i)}, {"updatedAt", 1'700'000'000'000 + i}});
    return encodeJson({{"revision", 42}, {"words", words}});
}();

void BM_ParseAndDecodeWordList(benchmark::State& state)
{
    for (auto _ : state) {
        const auto json = parseJson(kWordList);
        const JsonFields fields{json, "WireWordList"};
        // Every value read goes into this sum, so the compiler cannot drop a read. It reaches
        // about 500 × 1.7e12 = 8.5e14, which needs 64 bits and fits easily.
        std::int64_t total = fields.int64("revision");
        for (const auto& word : fields.array("words")) {
            const JsonFields entry{word, "WireWord"};
            total += entry.int64("updatedAt") + static_cast<std::int64_t>(entry.string("id").size());
        }
        benchmark::DoNotOptimize(total);
    }
    // Iterations times the length of the encoded text, which gives the result as bytes parsed per
    // second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWordList.size()));
}
BENCHMARK(BM_ParseAndDecodeWordList);

void BM_EncodeRequestBody(benchmark::State& state)
{
    // Stays empty, so setOptional is timed on a value that is not there.
    const std::optional<std::string> absent;
    for (auto _ : state) {
        auto text = JsonObject{}
                        .set("taskId", "123E4567-E89B-42D3-A456-426614174000")
                        .set("mode", "smart")
                        .setOptional("language", absent)
                        .set("vocabulary", nlohmann::json::array({"Velmora", "墨川"}))
                        .encode();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeRequestBody);

} // namespace
} // namespace velmora

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "voice/CommonVocabulary.h"

namespace {

using namespace velmora;

// A realistic word list: names, terms and product words in Chinese and English, with
// blanks around some and a few repeats.
std::vector<std::string> wordList(std::size_t count)
{
    const char* const samples[] = {"墨川", " Kubernetes ", "张伟", "王芳\u3000", "PostgreSQL", "随心落笔", "Zoë",
        "深度学习框架", "  OpenAI  ", "北京大学光华管理学院"};
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i)
        words.push_back(std::string{samples[i % std::size(samples)]} + std::to_string(i % 180));
    return words;
}

void cleanWordList(benchmark::State& state)
{
    const auto words = wordList(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CommonVocabulary::cleaned(words));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// 500 entries are over the limit and refused before any work; 200 is the longest list
// that is cleaned entry by entry.
BENCHMARK(cleanWordList)->Arg(500)->Arg(200)->Unit(benchmark::kMicrosecond);

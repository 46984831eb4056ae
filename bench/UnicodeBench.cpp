/*
 * Times the text helpers, mostly on mixed Chinese, Latin and emoji text. The sample text is built
 * before the timed loop, so only the calls inside the loop count.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "support/Unicode.h"

namespace velmora {
namespace {

std::string sampleText(std::size_t characters)
{
    const std::string pieces[] = {"今天", "的会议", " meeting ", "改到", "下午三点", "，", "😀", "please confirm. "};
    std::string text;
    std::size_t i = 0;
    // Whole pieces are appended, so the text can overshoot: at one count per visible character a
    // full cycle adds 38, and asking for 100 gives 114. Zero gives an empty string.
    while (graphemeCount(text) < characters)
        text += pieces[i++ % std::size(pieces)];
    return text;
}

void BM_GraphemeCount(benchmark::State& state)
{
    const auto text = sampleText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(graphemeCount(text));
}
BENCHMARK(BM_GraphemeCount)->Arg(100)->Arg(2000);

void BM_WordRanges(benchmark::State& state)
{
    const auto text = toUtf16(sampleText(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(wordRanges(text));
}
BENCHMARK(BM_WordRanges)->Arg(2000);

void BM_HanToAscii(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(latinToAscii(hanToLatin("会议改到下午三点")));
}
BENCHMARK(BM_HanToAscii);

void BM_Utf16RoundTrip(benchmark::State& state)
{
    const auto text = sampleText(2000);
    for (auto _ : state)
        benchmark::DoNotOptimize(toUtf8(toUtf16(text)));
}
BENCHMARK(BM_Utf16RoundTrip);

} // namespace
} // namespace velmora

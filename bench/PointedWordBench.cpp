// PointedWord::extract on the texts it meets: a sentence read around the pointer, a page
// text at the 2,000-character limit, and texts far over it, which it must refuse without
// segmenting them whole (with and without a hyphen, which turns healing on).
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "reading/PointedWord.h"

namespace velmora {
namespace {

std::string repeated(std::string_view piece, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes)
        text += piece;
    return text;
}

void extract(benchmark::State& state, const std::string& text, std::int64_t offset)
{
    for (auto _ : state) {
        auto found = PointedWord::extract(text, offset, TextEdge::complete, TextEdge::complete);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void sentence(benchmark::State& state)
{
    static const std::string text = "He said the meeting moved to three. Please confirm the new time today.";
    extract(state, text, 45);
}

void atTheLimit(benchmark::State& state)
{
    static const std::string text = repeated("a word ", 1'998).substr(0, 1'998) + ".";
    extract(state, text, 2);
}

// The pointer at the start, in the middle and at the end of a page's whole text.
std::int64_t pointerAt(const std::string& text, std::int64_t where)
{
    return where == 0 ? 2
        : where == 1  ? static_cast<std::int64_t>(text.size() / 2)
                      : static_cast<std::int64_t>(text.size() - 4);
}

void megabyteOverTheLimit(benchmark::State& state)
{
    static const std::string text = repeated("words of a long page ", 1 << 20);
    extract(state, text, pointerAt(text, state.range(0)));
}

void megabyteWithHyphens(benchmark::State& state)
{
    static const std::string text = repeated("well-known words of a long page ", 1 << 20);
    extract(state, text, pointerAt(text, state.range(0)));
}

// Words broken across lines: healing would scan the whole text.
void megabyteWithWrappedBreaks(benchmark::State& state)
{
    static const std::string text = repeated("a well-\nknown word of a long page\n", 1 << 20);
    extract(state, text, pointerAt(text, state.range(0)));
}

BENCHMARK(sentence)->Name("PointedWord/extract/sentence");
BENCHMARK(atTheLimit)->Name("PointedWord/extract/2000Characters");
// Argument: the pointer at the start (0), the middle (1) or the end (2).
BENCHMARK(megabyteOverTheLimit)->Name("PointedWord/extract/1MBRefused")->DenseRange(0, 2);
BENCHMARK(megabyteWithHyphens)->Name("PointedWord/extract/1MBWithHyphensRefused")->DenseRange(0, 2);
BENCHMARK(megabyteWithWrappedBreaks)->Name("PointedWord/extract/1MBWithWrappedBreaksRefused")->DenseRange(0, 2);

} // namespace
} // namespace velmora

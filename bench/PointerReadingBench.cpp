// Reading the pointed word from a picture, on one core: the pointed line alone, the
// strip a pass reads (the pointed line and those within 1.2 line heights), the whole
// pass, and recognising a text-filled 1280 × 800 window for comparison; and the share of
// words read right on rendered English lines in DejaVu Sans, Serif and Sans Mono at
// 11 to 15 px (reported as the counter "wordsRight"). Each timed measure runs single
// iterations as repetitions and reports their mean, median and 95th percentile ("_p95").

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "reading/MouseWordReader.h"
#include "support/RenderedText.h"
#include "system/TesseractTextRecognizer.h"

namespace velmora {
namespace {

// The process keeps to one core: the reader's work must fit a busy machine's share.
const bool pinnedToOneCore = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    return false;
}();

// The nearest-rank 95th percentile of the repetitions' times.
double p95(const std::vector<double>& values)
{
    if (values.empty())
        return 0;
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// One iteration per repetition, so that the percentile is over single reads.
void repeated(benchmark::internal::Benchmark* benchmark, int repetitions)
{
    benchmark->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("p95", p95)
        ->ReportAggregatesOnly(true);
}
void fortyReads(benchmark::internal::Benchmark* benchmark)
{
    repeated(benchmark, 40);
}
void threeReads(benchmark::internal::Benchmark* benchmark)
{
    repeated(benchmark, 3);
}

const std::vector<std::string> kLines{
    "Reading a word under the pointer should feel instant",
    "to the person who asked for it, even on a busy machine.",
    "Only the strip around the pointer is recognised, and",
    "lines far from it are never read at all by the engine.",
    "The quick brown fox jumps over the lazy dog again.",
    "Pack my box with five dozen liquor jugs, said the clerk.",
};

// A 1200 × 180 point strip at 1×, doubled as the reader doubles it.
Image stripOf(const TextStyle& style)
{
    return MouseWordReader::readableScale(renderText(kLines, 1200, 180, style).image, 1);
}

void pointedLineOnly(benchmark::State& state)
{
    TesseractTextRecognizer recognizer;
    const auto image = stripOf(TextStyle{});
    for (auto _ : state) {
        const auto page = recognizer.analyse(image, MouseWordReader::firstPass);
        benchmark::DoNotOptimize(page->candidate(page->lineCount() / 2));
    }
}
BENCHMARK(pointedLineOnly)->Apply(fortyReads);

void layoutOnly(benchmark::State& state)
{
    TesseractTextRecognizer recognizer;
    const auto image = stripOf(TextStyle{});
    for (auto _ : state)
        benchmark::DoNotOptimize(recognizer.analyse(image, MouseWordReader::firstPass)->lineCount());
}
BENCHMARK(layoutOnly)->Apply(fortyReads);

void strip(benchmark::State& state)
{
    TesseractTextRecognizer recognizer;
    const auto image = stripOf(TextStyle{});
    for (auto _ : state) {
        const auto page = recognizer.analyse(image, MouseWordReader::firstPass);
        const auto pointed = page->lineBox(page->lineCount() / 2);
        for (std::size_t line = 0; line < page->lineCount(); ++line) {
            const auto box = page->lineBox(line);
            const double gap = std::max({box.minY() - pointed.maxY(), pointed.minY() - box.maxY(), 0.0});
            if (gap <= 1.2 * pointed.height())
                benchmark::DoNotOptimize(page->candidate(line));
        }
    }
}
BENCHMARK(strip)->Apply(fortyReads);

void wholePass(benchmark::State& state)
{
    TesseractTextRecognizer recognizer;
    const auto rendered = renderText(kLines, 1200, 180);
    const auto image = MouseWordReader::readableScale(rendered.image, 1);
    const auto pointer = rendered.pointerOn(2, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MouseWordReader::recognitionPass(recognizer, image, pointer, MouseWordReader::firstPass));
}
BENCHMARK(wholePass)->Apply(fortyReads);

void wholeWindow(benchmark::State& state)
{
    TesseractTextRecognizer recognizer;
    std::vector<std::string> lines;
    for (int i = 0; i < 38; ++i)
        lines.push_back(kLines[static_cast<std::size_t>(i) % kLines.size()] + " " + kLines[(i + 1) % kLines.size()]);
    const auto image = MouseWordReader::readableScale(renderText(lines, 1280, 800).image, 1);
    for (auto _ : state) {
        const auto page = recognizer.analyse(image, MouseWordReader::firstPass);
        for (std::size_t line = 0; line < page->lineCount(); ++line)
            benchmark::DoNotOptimize(page->candidate(line));
    }
}
BENCHMARK(wholeWindow)->Apply(threeReads);

void wordsRight(benchmark::State& state)
{
    TesseractTextRecognizer recognizer;
    double right = 0;
    double total = 0;
    for (auto _ : state) {
        right = 0;
        total = 0;
        for (const auto* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
            for (int pixels = 11; pixels <= 15; ++pixels) {
                const auto image = stripOf(TextStyle{family, pixels});
                const auto page = recognizer.analyse(image, MouseWordReader::firstPass);
                std::vector<std::string> read;
                for (std::size_t line = 0; line < page->lineCount(); ++line) {
                    if (const auto candidate = page->candidate(line)) {
                        std::istringstream words{candidate->text};
                        for (std::string word; words >> word;)
                            read.push_back(word);
                    }
                }
                std::vector<std::string> expected;
                for (const auto& line : kLines) {
                    std::istringstream words{line};
                    for (std::string word; words >> word;)
                        expected.push_back(word);
                }
                // In order: a word counts when it is read at its place.
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    total += 1;
                    if (i < read.size() && read[i] == expected[i])
                        right += 1;
                }
            }
        }
    }
    state.counters["wordsRight"] = total > 0 ? right / total : 0;
}
BENCHMARK(wordsRight)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace velmora

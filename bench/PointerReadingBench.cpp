// Reading the pointed word from a picture, on one core: the pointed line alone, the
// strip a pass reads (the pointed line and those within 1.2 line heights), the whole
// pass, and recognising a text-filled 1280 × 800 window for comparison; and the share of
// words read right on rendered English lines in DejaVu Sans, Serif and Sans Mono at
// 11 to 15 px (reported as the counter "wordsRight").

#include <benchmark/benchmark.h>

#include <sstream>

#include "reading/MouseWordReader.h"
#include "support/RenderedText.h"
#include "system/TesseractTextRecognizer.h"

namespace velmora {
namespace {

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
BENCHMARK(pointedLineOnly)->Unit(benchmark::kMillisecond)->Iterations(20);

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
BENCHMARK(strip)->Unit(benchmark::kMillisecond)->Iterations(20);

void wholePass(benchmark::State& state)
{
    TesseractTextRecognizer recognizer;
    const auto rendered = renderText(kLines, 1200, 180);
    const auto image = MouseWordReader::readableScale(rendered.image, 1);
    const auto pointer = rendered.pointerOn(2, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(MouseWordReader::recognitionPass(recognizer, image, pointer, MouseWordReader::firstPass));
}
BENCHMARK(wholePass)->Unit(benchmark::kMillisecond)->Iterations(20);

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
BENCHMARK(wholeWindow)->Unit(benchmark::kMillisecond)->Iterations(2);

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

// Text recognition on text as a web browser renders it: the committed set in
// tests/fixtures/recognition/browser (headless Chromium; several proportional faces at 12,
// 13, 14 and 16 px on light and dark backgrounds; made by its make-set script). For every
// VELMORA_RECOGNITION_STRIDE-th word (default 3) and every word of another script, the
// pointer is put on the word's middle and the strip around it goes through the reader's
// crop, doubling and both recognition passes, as a lookup does. VELMORA_RECOGNITION_ONLY
// keeps the cases whose name holds it ("p052", "-12-"), to split a run.
//
// Figures (counters): the share of pointed English words read right ("words"), the share
// read right with their sentence exactly ("sentences"), the words of another script sent
// as an English word ("foreign_sent"), and the 95th percentile of one strip's CPU time on
// the calling thread ("strip_cpu_p95_ms"). Goals: words ≥ 98 %, sentences ≥ 95 %,
// foreign_sent 0, strip_cpu_p95_ms ≤ 150. Each miss is written to stderr, and so is where
// a strip's CPU time goes: layout analysis and line recognition of each pass, the lines
// each pass recognised and how often the second pass ran ("lines", "second_pass"), the
// strips that ran only the first pass by the lines it recognised, and the slowest
// twentieth of the strips one by one, with their passes' costs.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <nlohmann/json.hpp>

#include "reading/MouseWordReader.h"
#include "system/TesseractTextRecognizer.h"

namespace velmora {
namespace {

// A PNG as RGBA, through cairo (premultiplied ARGB in native order; the set is opaque).
Image loadPng(const std::string& path)
{
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error{"cannot read " + path};
    }
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    auto image = Image::filled(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t argb = row[x];
            image.setPixel(x, y, (argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

Image cropped(const Image& image, const RectF& crop)
{
    const int left = static_cast<int>(crop.minX());
    const int top = static_cast<int>(crop.minY());
    const int width = static_cast<int>(crop.width());
    const int height = static_cast<int>(crop.height());
    auto part = Image::filled(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        std::copy_n(image.pixel(left, top + y), static_cast<std::size_t>(width) * 4, part.pixel(0, y));
    return part;
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times the recogniser's work on the calling thread, by pass (its first language).
struct PassCost {
    int analysed = 0;
    int lines = 0;
    double layoutMs = 0;
    double linesMs = 0;
    int rereads = 0;
    double rereadMs = 0;
};

class TimedPage final : public RecognizedPage {
public:
    TimedPage(std::unique_ptr<RecognizedPage> page, PassCost& cost) : m_page(std::move(page)), m_cost(cost) { }
    [[nodiscard]] std::size_t lineCount() const override { return m_page->lineCount(); }
    [[nodiscard]] RectF lineBox(std::size_t line) const override { return m_page->lineBox(line); }
    [[nodiscard]] std::optional<RecognizedCandidate> candidate(std::size_t line) override
    {
        const double started = threadCpuMilliseconds();
        auto result = m_page->candidate(line);
        m_cost.linesMs += threadCpuMilliseconds() - started;
        m_cost.lines += m_asked.insert(line).second;
        return result;
    }

    [[nodiscard]] std::optional<RecognizedCandidate> readAgain(RectF area, const RecognitionSettings& settings) override
    {
        const double started = threadCpuMilliseconds();
        auto result = m_page->readAgain(area, settings);
        m_cost.rereadMs += threadCpuMilliseconds() - started;
        ++m_cost.rereads;
        return result;
    }

private:
    std::unique_ptr<RecognizedPage> m_page;
    PassCost& m_cost;
    std::set<std::size_t> m_asked;
};

class TimedRecognizer final : public TextRecognizer {
public:
    explicit TimedRecognizer(TextRecognizer& recognizer) : m_recognizer(recognizer) { }
    [[nodiscard]] std::unique_ptr<RecognizedPage> analyse(
        const Image& image, const RecognitionSettings& settings) override
    {
        auto& cost = costs[settings.languages.empty() ? std::string{} : settings.languages.front()];
        const double started = threadCpuMilliseconds();
        auto page = m_recognizer.analyse(image, settings);
        cost.layoutMs += threadCpuMilliseconds() - started;
        ++cost.analysed;
        return std::make_unique<TimedPage>(std::move(page), cost);
    }
    void prewarm(const RecognitionSettings& settings) override { m_recognizer.prewarm(settings); }

    std::map<std::string, PassCost> costs;

private:
    TextRecognizer& m_recognizer;
};

// One strip: its CPU time and where it went, to tell what the slowest strips have in common.
struct StripCost {
    std::string name;
    std::string word;
    double ms = 0;
    std::map<std::string, PassCost> passes;
};

struct Tally {
    int pointed = 0;
    int wordsRight = 0;
    int sentencesRight = 0;
};

void recognitionAccuracy(benchmark::State& state)
{
    const std::filesystem::path folder{VELMORA_RECOGNITION_SET};
    const char* strideText = std::getenv("VELMORA_RECOGNITION_STRIDE");
    const std::size_t stride = strideText ? std::max(1, std::atoi(strideText)) : 3;
    const char* only = std::getenv("VELMORA_RECOGNITION_ONLY");
    std::vector<std::filesystem::path> cases;
    for (const auto& entry : std::filesystem::directory_iterator{folder}) {
        if (entry.path().extension() == ".png"
            && (!only || entry.path().stem().string().find(only) != std::string::npos))
            cases.push_back(entry.path());
    }
    std::sort(cases.begin(), cases.end());
    if (cases.empty()) {
        state.SkipWithError("no recognition set");
        return;
    }

    TesseractTextRecognizer tesseract;
    // Each engine started before the timing: its start counts once in a process, not per strip.
    tesseract.prewarm(MouseWordReader::firstPass);
    tesseract.prewarm(MouseWordReader::secondPass);
    TimedRecognizer recognizer{tesseract};
    Tally all;
    std::map<std::string, Tally> bySize;
    int foreignSent = 0;
    std::vector<double> cpu;
    std::vector<StripCost> stripCosts;
    for (auto _ : state) {
        for (const auto& png : cases) {
            const auto image = loadPng(png.string());
            auto json = png;
            json.replace_extension(".json");
            const auto truth = nlohmann::json::parse(std::ifstream{json});
            const auto& sentences = truth.at("sentences");
            const auto name = png.stem().string();
            // Named <face>-<size>-<background>: the size stands between the last two dashes.
            const auto sizeEnd = name.rfind('-');
            const auto sizeStart = name.rfind('-', sizeEnd - 1) + 1;
            const auto size = name.substr(sizeStart, sizeEnd - sizeStart) + " px";
            const RectF frame{{0, 0}, {double(image.width), double(image.height)}};
            std::size_t index = 0;
            for (const auto& word : truth.at("words")) {
                const bool foreign = word.at("foreign").get<bool>();
                if (!foreign && index++ % stride != 0)
                    continue;
                const PointF pointer{word.at("x").get<double>() + word.at("width").get<double>() / 2,
                    word.at("y").get<double>() + word.at("height").get<double>() / 2};
                const auto crop = MouseWordReader::ocrCrop(pointer, frame, frame);
                if (!crop)
                    continue;
                const auto captured = cropped(image, *crop);
                const auto normalised = MouseWordReader::normalisedIn(pointer, *crop);
                std::optional<PointedReading> reading;
                const auto costsBefore = recognizer.costs;
                // The doubling counts: the reader does it on the recognition thread too.
                const double started = threadCpuMilliseconds();
                try {
                    const auto strip = MouseWordReader::readableScale(captured, 1);
                    reading = MouseWordReader::recognizeReading(recognizer, strip, normalised);
                } catch (const MouseWordError&) {
                }
                cpu.push_back(threadCpuMilliseconds() - started);
                StripCost strip{name, word.at("word").get<std::string>(), cpu.back(), {}};
                for (const auto& [language, cost] : recognizer.costs) {
                    const auto before = costsBefore.contains(language) ? costsBefore.at(language) : PassCost{};
                    if (cost.analysed == before.analysed)
                        continue;
                    strip.passes[language] = PassCost{cost.analysed - before.analysed, cost.lines - before.lines,
                        cost.layoutMs - before.layoutMs, cost.linesMs - before.linesMs, cost.rereads - before.rereads,
                        cost.rereadMs - before.rereadMs};
                }
                stripCosts.push_back(std::move(strip));
                const auto expected = word.at("word").get<std::string>();
                const auto sentence = sentences.at(word.at("sentence").get<std::size_t>()).get<std::string>();
                const bool isWord = reading && reading->isWord();
                if (foreign) {
                    if (isWord) {
                        ++foreignSent;
                        std::fprintf(stderr, "%s: \"%s\" sent as \"%s\"\n", name.c_str(), expected.c_str(),
                            reading->word().word.c_str());
                    }
                    continue;
                }
                const bool wordRight = isWord && reading->word().word == expected;
                const bool sentenceRight = wordRight && reading->word().context == sentence;
                for (auto* tally : {&all, &bySize[size]}) {
                    ++tally->pointed;
                    tally->wordsRight += wordRight;
                    tally->sentencesRight += sentenceRight;
                }
                if (!sentenceRight) {
                    std::fprintf(stderr, "%s: \"%s\" read as %s\n", name.c_str(), expected.c_str(),
                        !reading ? "nothing"
                            : isWord
                            ? ("\"" + reading->word().word + "\" in \"" + reading->word().context + "\"").c_str()
                            : ("a choice of \"" + reading->choice().text + "\"").c_str());
                }
            }
        }
    }
    const auto share = [](int part, int whole) { return whole ? 100.0 * part / whole : 0.0; };
    for (const auto& [size, tally] : bySize) {
        std::fprintf(stderr, "%s: words %.1f %%, sentences %.1f %% of %d\n", size.c_str(),
            share(tally.wordsRight, tally.pointed), share(tally.sentencesRight, tally.pointed), tally.pointed);
    }
    double passesMs = 0;
    int lines = 0;
    for (const auto& [language, cost] : recognizer.costs) {
        std::fprintf(stderr,
            "pass %s: %d strips, layout %.1f ms, %.2f lines recognised in %.1f ms (%.1f ms a line), %.2f runs of words "
            "read again in %.1f ms, a strip\n",
            language.c_str(), cost.analysed, cost.layoutMs / std::max(cost.analysed, 1),
            double(cost.lines) / std::max(cost.analysed, 1), cost.linesMs / std::max(cost.analysed, 1),
            cost.linesMs / std::max(cost.lines, 1), double(cost.rereads) / std::max(cost.analysed, 1),
            cost.rereadMs / std::max(cost.analysed, 1));
        passesMs += cost.layoutMs + cost.linesMs + cost.rereadMs;
        lines += cost.lines;
    }
    double totalMs = 0;
    for (const double ms : cpu)
        totalMs += ms;
    const double strips = std::max<double>(static_cast<double>(cpu.size()), 1);
    std::fprintf(stderr, "a strip: %.1f ms mean, %.1f ms in the passes, %.1f ms besides (our image work)\n",
        totalMs / strips, passesMs / strips, (totalMs - passesMs) / strips);
    // The slowest twentieth, each with its passes: lines recognised, layout, lines' and
    // rereads' time.
    std::sort(stripCosts.begin(), stripCosts.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
    for (std::size_t i = 0; i < stripCosts.size() && i * 20 < stripCosts.size(); ++i) {
        const auto& strip = stripCosts[i];
        std::fprintf(stderr, "slow strip %.1f ms: %s \"%s\"", strip.ms, strip.name.c_str(), strip.word.c_str());
        for (const auto& [language, cost] : strip.passes) {
            std::fprintf(stderr, "; %s layout %.1f, %d lines %.1f, %d rereads %.1f", language.c_str(), cost.layoutMs,
                cost.lines, cost.linesMs, cost.rereads, cost.rereadMs);
        }
        std::fprintf(stderr, "\n");
    }
    // By the lines the first pass recognised: how many strips, and their mean and slowest.
    std::map<int, std::vector<double>> byLines;
    for (const auto& strip : stripCosts) {
        if (strip.passes.size() == 1)
            byLines[strip.passes.begin()->second.lines].push_back(strip.ms);
    }
    for (const auto& [count, times] : byLines) {
        double sum = 0;
        for (const double ms : times)
            sum += ms;
        std::fprintf(stderr, "one pass, %d lines: %zu strips, %.1f ms mean, %.1f ms at most\n", count, times.size(),
            sum / static_cast<double>(times.size()), *std::max_element(times.begin(), times.end()));
    }
    std::sort(cpu.begin(), cpu.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(cpu.size())));
    state.counters["pointed"] = all.pointed;
    state.counters["words"] = share(all.wordsRight, all.pointed);
    state.counters["sentences"] = share(all.sentencesRight, all.pointed);
    state.counters["foreign_sent"] = foreignSent;
    state.counters["lines"] = lines / strips;
    state.counters["second_pass"]
        = recognizer.costs.contains("zh-Hans") ? recognizer.costs.at("zh-Hans").analysed / strips : 0;
    state.counters["strip_cpu_p95_ms"] = cpu.empty() ? 0 : cpu[std::clamp<std::size_t>(rank, 1, cpu.size()) - 1];
}
BENCHMARK(recognitionAccuracy)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace velmora

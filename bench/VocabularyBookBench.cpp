/*
 * Times saving, loading and sentence fitting at full book size. The save and load runs each write
 * an encoded book into a fresh temporary folder, open it through VocabularyBook and delete the
 * folder after the timed loop. Fitting works on a string in memory.
 */
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "support/Files.h"
#include "vocabulary/VocabularyBook.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The largest book the limits allow: 500 words with 5 sentences of 600 characters each.
// Every change rewrites it whole, on the UI thread.
std::vector<VocabularyEntry> fullBook()
{
    std::vector<VocabularyEntry> entries;
    for (int i = 0; i < 500; ++i) {
        VocabularyEntry entry{.id = "word" + std::to_string(i),
            .word = "Word" + std::to_string(i),
            .phonetic = "/wɜːd/",
            .basicMeaning = "单词；话语"};
        // The sentences alone come to 500 × 5 × 600 = 1,500,000 bytes.
        for (int c = 0; c < 5; ++c)
            entry.contexts.push_back({.meaning = "词", .sentence = std::string(600, 'x'), .translation = "一句译文。"});
        entries.push_back(std::move(entry));
    }
    return entries;
}

fs::path benchFolder()
{
    // mkdtemp replaces the X's in this buffer, so it must be mutable, and afterwards it holds the
    // created folder's name.
    auto pattern = (fs::temp_directory_path() / "velmora-bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error{"mkdtemp failed"};
    return pattern;
}

void BM_SaveFullBook(benchmark::State& state)
{
    const auto file = benchFolder() / "vocabulary.json";
    writeFileAtomically(file, VocabularyBook::encode(fullBook()));
    VocabularyBook book{file};
    bool mastered = false;
    for (auto _ : state) {
        // Flipped so that each call brings a different value from the last; the first sets true.
        mastered = !mastered;
        book.setMastered(mastered, "word250"); // one change, one whole rewrite
    }
    fs::remove_all(file.parent_path());
}
BENCHMARK(BM_SaveFullBook)->Unit(benchmark::kMillisecond);

void BM_LoadFullBook(benchmark::State& state)
{
    const auto file = benchFolder() / "vocabulary.json";
    writeFileAtomically(file, VocabularyBook::encode(fullBook()));
    for (auto _ : state) {
        // Constructed inside the loop, so opening the book is part of the time.
        const VocabularyBook book{file};
        benchmark::DoNotOptimize(book.entries().data());
    }
    fs::remove_all(file.parent_path());
}
BENCHMARK(BM_LoadFullBook)->Unit(benchmark::kMillisecond);

void BM_FitLongSentence(benchmark::State& state)
{
    std::string sentence;
    for (int i = 0; i < 200; ++i)
        sentence += "abcdefghi ";
    // The word starts after 2,000 of the 4,007 characters and differs in case from the one passed.
    sentence += "vessel ";
    for (int i = 0; i < 200; ++i)
        sentence += "abcdefghi ";
    for (auto _ : state)
        benchmark::DoNotOptimize(VocabularyBook::fit(sentence, "Vessel"));
}
BENCHMARK(BM_FitLongSentence);

} // namespace
} // namespace velmora

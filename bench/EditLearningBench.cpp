/*
 * Times EditLearning on a long field whose last sentence was replaced by a corrected one.
 * fieldEdit builds the two texts and the inserted range before the loop, so only the call itself
 * is measured. Two benchmarks pass a real correction to learn, and the third passes identical
 * texts to reason.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "insertion/EditLearning.h"
#include "support/Unicode.h"

namespace {

using namespace velmora;

struct Edit {
    std::string baseline;
    std::string current;
    // Start and length in UTF-16 units within the baseline, not in bytes or graphemes.
    Utf16Range inserted;
};

// A field of about 2,000 characters whose last sentence was dictated and then corrected.
Edit fieldEdit(const std::string& sentence, const std::string& corrected)
{
    std::string earlier;
    // The Chinese sentence has 14 graphemes: the loop stops after 142 copies, at 1,988, since
    // 1,988 + 14 is no longer below 2,000. The range is then {1988, 14}.
    while (graphemeCount(earlier) + graphemeCount(sentence) < 2'000)
        earlier += sentence;
    return Edit{earlier + sentence, earlier + corrected, {utf16Length(earlier), utf16Length(sentence)}};
}

// Neither correction, 王芳 or London, is in this list.
const std::vector<std::string> kKnown{"墨川", "Kubernetes", "张伟", "PostgreSQL", "随心落笔"};

void learnChineseHomophone(benchmark::State& state)
{
    const auto edit = fieldEdit("我今天和王方一起去公园散步，", "我今天和王芳一起去公园散步，");
    for (auto _ : state)
        benchmark::DoNotOptimize(EditLearning::learn(edit.baseline, edit.current, edit.inserted, kKnown));
}

void learnEnglishCapital(benchmark::State& state)
{
    const auto edit = fieldEdit(
        "We met in london last spring and stayed a week. ", "We met in London last spring and stayed a week. ");
    for (auto _ : state)
        benchmark::DoNotOptimize(EditLearning::learn(edit.baseline, edit.current, edit.inserted, kKnown));
}

void skipUnchangedField(benchmark::State& state)
{
    const auto edit = fieldEdit("我今天和王方一起去公园散步，", "我今天和王方一起去公园散步，");
    for (auto _ : state)
        benchmark::DoNotOptimize(EditLearning::reason(edit.baseline, edit.current, edit.inserted, kKnown));
}

} // namespace

BENCHMARK(learnChineseHomophone)->Unit(benchmark::kMicrosecond);
BENCHMARK(learnEnglishCapital)->Unit(benchmark::kMicrosecond);
BENCHMARK(skipUnchangedField)->Unit(benchmark::kMicrosecond);

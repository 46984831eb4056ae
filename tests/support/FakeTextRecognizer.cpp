/*
 * Turns scripted lines into recognition results without looking at the image. The recognizer's
 * analyse asks the script for the lines of a pass and wraps them in a page; the page then builds a
 * candidate from a line on request, or from the reread script for an area.
 */
#include "FakeTextRecognizer.h"

#include "support/Unicode.h"

namespace velmora {

RecognizedCandidate FakeLine::candidate() const
{
    RecognizedCandidate result{text.value_or(""), confidence, {}};
    const auto units = toUtf16(result.text);
    // Spaces count in the division though they get no symbol: "ab c" in a box 0.4 wide has a step
    // of 0.1, and "c" starts 0.3 from the left edge.
    const double step = units.empty() ? 0 : box.width() / static_cast<double>(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u' ')
            continue;
        result.symbols.emplace_back(
            Utf16Range{i, 1}, RectF{{box.minX() + step * static_cast<double>(i), box.minY()}, {step, box.height()}});
    }
    std::size_t start = 0;
    // Pairs confidences with words from left to right: "ab c" with 0.9 and 0.5 gives the ranges
    // {0, 2} and {3, 1}. Words beyond the last confidence get no entry, and confidences beyond the
    // last word get an empty range at the end of the text.
    for (const double wordConfidence : wordConfidences) {
        while (start < units.size() && units[start] == u' ')
            ++start;
        auto end = start;
        while (end < units.size() && units[end] != u' ')
            ++end;
        result.words.emplace_back(Utf16Range{start, end - start}, wordConfidence);
        start = end;
    }
    return result;
}

std::optional<RecognizedCandidate> FakeRecognizedPage::candidate(std::size_t line)
{
    if (failRecognition)
        throw TextRecognitionError{"scripted recognition failure"};
    // Marked before the text is looked at, so a line that reads as nothing still counts as
    // recognised, while a scripted failure does not.
    m_recognised.insert(line);
    const auto& scripted = m_lines.at(line);
    if (!scripted.text)
        return std::nullopt;
    return scripted.candidate();
}

std::optional<RecognizedCandidate> FakeRecognizedPage::readAgain(RectF area, const RecognitionSettings& settings)
{
    if (!m_reread)
        return std::nullopt;
    m_rereadAreas.push_back(area);
    auto scripted = m_reread(area, settings);
    if (!scripted || !scripted->text)
        return std::nullopt;
    // Set before candidate() runs, because the symbol boxes are cut from this box.
    scripted->box = area;
    return scripted->candidate();
}

std::unique_ptr<RecognizedPage> FakeTextRecognizer::analyse(const Image&, const RecognitionSettings& settings)
{
    // Recorded ahead of the scripted failure, so a failed pass is still seen by the test.
    passes.push_back(settings);
    if (fail)
        throw TextRecognitionError{"scripted analysis failure"};
    return std::make_unique<FakeRecognizedPage>(script ? script(settings) : std::vector<FakeLine>{}, reread);
}

} // namespace velmora

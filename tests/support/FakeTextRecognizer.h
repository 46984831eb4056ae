#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reading/TextRecognizer.h"

namespace velmora {

// A recognised line for a script: its box (normalised) and its text, whose
// characters are spread evenly over the box unless boxes are given.
struct FakeLine {
    RectF box;
    std::optional<std::string> text;
    double confidence = 1;
    // The confidence of each word (the text's runs between spaces), in order; none given:
    // the recogniser tells none per word.
    std::vector<double> wordConfidences = {};

    // Symbols one per UTF-16 unit, each an equal slice of the box's width.
    [[nodiscard]] RecognizedCandidate candidate() const;
};

// What a part of the picture reads as when read again: the line's box is the area.
using FakeReread = std::function<std::optional<FakeLine>(RectF area, const RecognitionSettings& settings)>;

// A page from a script. Counts which lines were recognised, to show what stays unread,
// and keeps the areas read again; without a `reread` script it cannot read again.
class FakeRecognizedPage final : public RecognizedPage {
public:
    explicit FakeRecognizedPage(std::vector<FakeLine> lines, FakeReread reread = {})
        : m_lines(std::move(lines)), m_reread(std::move(reread))
    {
    }
    [[nodiscard]] std::size_t lineCount() const override { return m_lines.size(); }
    [[nodiscard]] RectF lineBox(std::size_t line) const override { return m_lines.at(line).box; }
    [[nodiscard]] std::optional<RecognizedCandidate> candidate(std::size_t line) override;
    [[nodiscard]] std::optional<RecognizedCandidate> readAgain(
        RectF area, const RecognitionSettings& settings) override;
    [[nodiscard]] const std::set<std::size_t>& recognised() const { return m_recognised; }
    [[nodiscard]] const std::vector<RectF>& readAgainAreas() const { return m_rereadAreas; }
    bool failRecognition = false;

private:
    std::vector<FakeLine> m_lines;
    FakeReread m_reread;
    std::set<std::size_t> m_recognised;
    std::vector<RectF> m_rereadAreas;
};

// Answers each pass by its first language: a page per language, as scripted.
class FakeTextRecognizer final : public TextRecognizer {
public:
    std::function<std::vector<FakeLine>(const RecognitionSettings&)> script;
    FakeReread reread; // for every page
    std::vector<RecognitionSettings> passes;
    bool fail = false;

    std::vector<RecognitionSettings> prewarms;

    [[nodiscard]] std::unique_ptr<RecognizedPage> analyse(
        const Image& image, const RecognitionSettings& settings) override;
    void prewarm(const RecognitionSettings& settings) override
    {
        prewarms.push_back(settings);
        if (fail)
            throw TextRecognitionError{"scripted failure"};
    }
};

} // namespace velmora

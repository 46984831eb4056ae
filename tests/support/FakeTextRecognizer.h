#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reading/TextRecognizer.h"

namespace velmora {

// A recognised line for a script: its box (normalised, y up) and its text, whose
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

// A page from a script. Counts which lines were recognised, to show what stays unread.
class FakeRecognizedPage final : public RecognizedPage {
public:
    explicit FakeRecognizedPage(std::vector<FakeLine> lines) : m_lines(std::move(lines)) { }
    [[nodiscard]] std::size_t lineCount() const override { return m_lines.size(); }
    [[nodiscard]] RectF lineBox(std::size_t line) const override { return m_lines.at(line).box; }
    [[nodiscard]] std::optional<RecognizedCandidate> candidate(std::size_t line) override;
    [[nodiscard]] const std::set<std::size_t>& recognised() const { return m_recognised; }
    bool failRecognition = false;

private:
    std::vector<FakeLine> m_lines;
    std::set<std::size_t> m_recognised;
};

// Answers each pass by its first language: a page per language, as scripted.
class FakeTextRecognizer final : public TextRecognizer {
public:
    std::function<std::vector<FakeLine>(const RecognitionSettings&)> script;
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

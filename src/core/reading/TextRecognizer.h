#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "reading/Geometry.h"
#include "reading/Image.h"
#include "support/Unicode.h"

namespace velmora {

// How one recognition pass reads: languages by their tags ("en-US", "zh-Hans"), whether
// the recogniser may correct words by its dictionaries, and the confidence (0 to 1) a
// line needs for its words to count.
struct RecognitionSettings {
    std::vector<std::string> languages;
    bool languageCorrection = false;
    double trust = 0.7;
    // The settings a run of words read with less than the column's trust is read again
    // with, alone (`RecognizedPage::readAgain`), to gather a sentence around them; none:
    // such words stay as read.
    const RecognitionSettings* rereading = nullptr;
};

// The recogniser's best reading of one line. Boxes are in normalised image coordinates
// (0 to 1, origin top-left, y down).
struct RecognizedCandidate {
    std::string text; // UTF-8, words joined by single spaces (none between Chinese characters)
    double confidence = 0; // 0 to 1
    // Each recognised symbol: the UTF-16 units of `text` it covers and its box.
    std::vector<std::pair<Utf16Range, RectF>> symbols;
    // Each recognised word (its units of `text`) with its own confidence, 0
    // to 1; empty when the recogniser gives none per word.
    std::vector<std::pair<Utf16Range, double>> words;

    // The confidence of the recognised word that holds `range`; nothing when none is known.
    [[nodiscard]] std::optional<double> wordConfidence(Utf16Range range) const;
    // The union of the boxes of the symbols that overlap `range`; nothing when none does.
    [[nodiscard]] std::optional<RectF> boxFor(Utf16Range range) const;
};

// The lines found on one image. Their boxes come from layout analysis; a line's text is
// recognised only when asked for, once.
class RecognizedPage {
public:
    virtual ~RecognizedPage() = default;
    [[nodiscard]] virtual std::size_t lineCount() const = 0;
    [[nodiscard]] virtual RectF lineBox(std::size_t line) const = 0;
    // Nothing when the line gave no text. Throws TextRecognitionError.
    [[nodiscard]] virtual std::optional<RecognizedCandidate> candidate(std::size_t line) = 0;
    // Part of the picture (normalised), most often a few words of another script,
    // read again alone as one line with other settings; the boxes are the page's. Nothing
    // when it gave no text or the page cannot read again. Throws TextRecognitionError.
    [[nodiscard]] virtual std::optional<RecognizedCandidate> readAgain(RectF area, const RecognitionSettings& settings)
    {
        (void)area;
        (void)settings;
        return std::nullopt;
    }
};

class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The recogniser cannot run on this machine at all (its module or its language data
// cannot be loaded): no reading by picture succeeds until that is mended.
class RecognitionUnavailableError : public TextRecognitionError {
public:
    using TextRecognitionError::TextRecognitionError;
};

// On-machine text recognition; the image never leaves the computer. Blocking: called on
// the blocking executor. Throws TextRecognitionError.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    [[nodiscard]] virtual std::unique_ptr<RecognizedPage> analyse(
        const Image& image, const RecognitionSettings& settings)
        = 0;
    // Gets what a reading with these settings needs ready (the engine, its models), so
    // that the next reading does not wait for it. Throws TextRecognitionError.
    virtual void prewarm(const RecognitionSettings& settings) { (void)settings; }
};

} // namespace velmora

#pragma once

#include <memory>

#include "reading/TextRecognizer.h"

namespace velmora {

// Text recognition with Tesseract 5 (LSTM) and Debian's language data. Layout analysis
// finds the lines of the whole image at half its size (the reader hands over a capture
// doubled for reading; its layout is as clear at the captured size and costs a quarter),
// where a line's last letters may come apart as a line of their own: such pieces are
// joined to their line again (`joinedLineBoxes`). A line is recognised only when its text
// is asked for, cut from the full-size image. Each thread keeps one engine per pass
// setting (languages, correction), since the dictionaries can only be chosen when an
// engine starts; a page is used on the thread that made it, until that thread analyses
// the next image with the same settings.
//
// A picture darker than mid-grey on average (light text on a dark theme) is read turned
// over, and Chinese characters are joined without the spaces the engine puts between them.
// Languages: "en-US" reads with "eng", "zh-Hans" with "chi_sim". Correction on loads the
// language's word lists; off leaves them out. Confidence is Tesseract's per line and per
// word, ÷ 100.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    // `dataPath`: the folder holding the .traineddata files; empty: Tesseract's default.
    explicit TesseractTextRecognizer(std::string dataPath = {});
    [[nodiscard]] std::unique_ptr<RecognizedPage> analyse(
        const Image& image, const RecognitionSettings& settings) override;

private:
    std::string m_dataPath;
};

} // namespace velmora

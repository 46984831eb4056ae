#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "reading/TextRecognizer.h"

namespace velmora {

// Text recognition with Tesseract 5 (LSTM) and Debian's language data. Layout analysis
// finds the lines of the whole image at half its size (the reader hands over a capture
// doubled for reading; its layout is as clear at the captured size and costs a quarter),
// where a line's last letters may come apart as a line of their own: such pieces are
// joined to their line again (`joinedLineBoxes`). A line is recognised only when its text
// is asked for, cut from the full-size image. The engines (one per pass setting, since the
// dictionaries can only be chosen when an engine starts) are shared by every thread: an
// engine reads one picture at a time and a page holds its engine until it is dropped.
//
// A picture darker than mid-grey on average (light text on a dark theme) is read turned
// over, and Chinese characters are joined without the spaces the engine puts between them.
// Languages: "en-US" reads with "eng", "zh-Hans" with "chi_sim". Correction on loads the
// language's word lists; off leaves them out. Confidence is Tesseract's per line and per
// word, ÷ 100.
//
// Tesseract, Leptonica and their image libraries live in a module of their own
// (velmora-recognition.so, in lib/velmora beside bin/), opened on the first `analyse` or
// `prewarm`: a process that never reads a picture never maps them. A module that cannot
// be opened fails that call with a RecognitionUnavailableError naming it and why; the
// next call tries again.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    // `dataPath`: the folder holding the .traineddata files; empty: Tesseract's default.
    // `module`: the module's file; by default the one installed with this program.
    explicit TesseractTextRecognizer(std::string dataPath = {}, std::filesystem::path module = installedModule());
    ~TesseractTextRecognizer() override;
    TesseractTextRecognizer(const TesseractTextRecognizer&) = delete;
    TesseractTextRecognizer& operator=(const TesseractTextRecognizer&) = delete;

    [[nodiscard]] std::unique_ptr<RecognizedPage> analyse(
        const Image& image, const RecognitionSettings& settings) override;
    void prewarm(const RecognitionSettings& settings) override;

    // Whether the module is open. Any thread.
    [[nodiscard]] bool loaded() const noexcept { return m_engine.load(std::memory_order_acquire) != nullptr; }
    // <the executable's folder>/../lib/velmora/velmora-recognition.so
    [[nodiscard]] static std::filesystem::path installedModule();

private:
    TextRecognizer& engine();

    std::string m_dataPath;
    std::filesystem::path m_module;
    std::mutex m_loading;
    std::unique_ptr<TextRecognizer> m_owned; // the module's recogniser, once made
    std::atomic<TextRecognizer*> m_engine{nullptr};
};

} // namespace velmora

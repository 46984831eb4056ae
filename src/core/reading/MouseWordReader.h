#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reading/BorderInk.h"
#include "reading/Geometry.h"
#include "reading/Image.h"
#include "reading/MouseWord.h"
#include "reading/MouseWordReading.h"
#include "reading/PointerAccessibility.h"
#include "reading/TextRecognizer.h"
#include "reading/WindowCapture.h"
#include "reading/WindowList.h"
#include "runtime/Asio.h"

namespace velmora {

// What the reader works with. The executors: `ui` keeps the reader's own state;
// `blocking` takes window-list reads, captures and text recognition, which block. The
// accessibility service runs its calls on its own thread.
struct MouseWordReaderServices {
    WindowList& windows;
    PointerAccessibility& accessibility;
    WindowCapture& capture;
    TextRecognizer& recognizer;
    asio::any_io_executor ui;
    asio::any_io_executor blocking;
};

// One recognition pass's result and how much it is to be trusted: 1 for a word, the
// nearest line's confidence for a choice. A word's sentence is doubtful when it was
// gathered from lines holding words read with little confidence (most often another
// script's characters read as Latin letters) that could not be read again alone.
struct OCRRead {
    PointedReading reading;
    double quality = 0;
    bool doubtfulContext = false;
    bool operator==(const OCRRead&) const = default;
};

// A paragraph gathered around a recognised line, and an offset translated into it;
// doubtful when one of its lines holds a word below the column's trust.
struct ParagraphText {
    std::string text;
    std::size_t offset = 0; // UTF-16 units
    bool doubtful = false;
    bool operator==(const ParagraphText&) const = default;
};

// How far `MouseWordReader::paragraph` gathers: the whole paragraph (at most three lines
// each way), or only the lines the sentence at its offset reaches (each one recognised
// only when the sentence runs into it).
enum class ParagraphExtent { whole, sentence };

// Reads the English word under the pointer: by accessibility first, then from a picture
// of the window. Lives on the UI executor; `read` is awaited there and hops to the
// accessibility thread and the blocking executor for the work that blocks. It keeps no
// reference to another application's windows or elements between calls.
class MouseWordReader final : public MouseWordReading {
public:
    explicit MouseWordReader(MouseWordReaderServices services) : m_services(std::move(services)) { }

    static constexpr std::string_view accessibilitySource = "辅助功能取词";
    static constexpr std::string_view choiceNote = "没有对准某个词，点一下想查的词";
    static constexpr std::string_view betweenWordsNote = "鼠标在两个词之间，点一下想查的词";
    static constexpr std::string_view unsureNote = "文字识别可能不准，点一下想查的词";
    static constexpr std::string_view pictureSource = "本机局部图片取词";
    static constexpr std::string_view pictureVisibleContextSource = "本机局部图片取词 · 可见上下文";

    // The pointer, the window under it and its display; synchronous, on the UI thread.
    [[nodiscard]] std::optional<MouseWordTarget> current() override;
    // A word or a choice; fails with MouseWordError, Cancelled or TextRecognitionError.
    [[nodiscard]] Awaitable<PointedReading> read(MouseWordTarget target) override;

    [[nodiscard]] bool screenPermitted() override;
    // Whether the screen-reading switch shows on: permitted, or another application's
    // ordinary named window is listed (so the list is not censored).
    [[nodiscard]] bool screenSwitchOn();
    [[nodiscard]] bool requestScreenPermission() override;
    // Starts the first pass's recognition engine on the blocking executor, once: the
    // picture is read only after the accessibility walk, and an engine starts in hundreds
    // of milliseconds. A failure is left to the reading that needs the engine to report.
    void prewarm() override;
    void prewarmRereading() override;

    // Processes already asked to expose their web content this run. UI executor only.
    [[nodiscard]] const std::set<std::int32_t>& webAccessibilityAsked() const noexcept
    {
        return m_webAccessibilityAsked;
    }

    // The steps, public for their tests.
    [[nodiscard]] Awaitable<std::optional<PointedReading>> accessibility(MouseWordTarget target);
    [[nodiscard]] Awaitable<PointedReading> localOCR(MouseWordTarget target);
    // Records the process as asked; whether it was asked just now.
    bool askForWebAccessibility(std::int32_t pid);

    // The accessibility walk from the element under the pointer in `window` up to three
    // parents. Blocking: on the accessibility thread. Throws MouseWordError::unsafeTarget.
    [[nodiscard]] static std::optional<PointedReading> accessibilityWalk(
        PointerAccessibility& accessibility, std::int32_t pid, PointF point, RectF window, bool justAsked);

    using CaptureOperation = std::function<Awaitable<Image>(RectF crop)>;
    // Crop, capture, recognise, with any capture operation; the picture is read at
    // `readableScale(scale)`, made on the blocking executor with the recognition.
    [[nodiscard]] Awaitable<PointedReading> locateReading(
        PointF pointer, RectF displayFrame, RectF windowFrame, CaptureOperation capture, double scale);

    // The strip of at most 1200 × 180 pixels around the pointer within the window's part
    // on its display; nothing when that part is smaller than 80 × 40.
    [[nodiscard]] static std::optional<RectF> ocrCrop(PointF pointer, RectF displayFrame, RectF windowFrame);
    struct PixelSize {
        int width = 0;
        int height = 0;
        bool operator==(const PixelSize&) const = default;
    };
    [[nodiscard]] static PixelSize captureSize(RectF crop, double scale);
    // A point in the crop's picture, normalised as the recogniser's boxes are.
    [[nodiscard]] static PointF normalisedIn(PointF pointer, RectF crop) noexcept
    {
        return PointF{(pointer.x - crop.minX()) / crop.width(), (pointer.y - crop.minY()) / crop.height()};
    }
    // Doubled when the display scale rounds below 2: small glyphs read badly.
    [[nodiscard]] static Image readableScale(const Image& image, double scale);
    [[nodiscard]] static MouseWordError captureFailure(std::exception_ptr error);

    // Two passes, the second (with Chinese and dictionary correction) only when the first
    // found neither a word nor a trusted choice, or found a word whose sentence is
    // doubtful: the second's reading of the same word, with its sentence, is taken then.
    // The first pass reads the words of its sentence that it read badly again alone with
    // the second's settings, which most often spares the second pass. Throws
    // MouseWordError::unavailable or TextRecognitionError. Blocking.
    [[nodiscard]] static PointedReading recognizeReading(
        TextRecognizer& recognizer, const Image& image, PointF pointer);
    [[nodiscard]] static MouseWord recognize(TextRecognizer& recognizer, const Image& image, PointF pointer);
    static const RecognitionSettings firstPass;
    static const RecognitionSettings secondPass;

    // One recognition pass over an image: the word the pointer (normalised) is on,
    // or the nearby text to pick from.
    [[nodiscard]] static std::optional<OCRRead> recognitionPass(
        TextRecognizer& recognizer, const Image& image, PointF pointer, const RecognitionSettings& settings);
    [[nodiscard]] static std::optional<OCRRead> pickWord(
        RecognizedPage& page, const BorderInk& ink, double aspect, PointF pointer, const RecognitionSettings& settings);
    // The lines of the pointed line's column joined around it (at most 3 above and below),
    // their misread marks mended (`PointedWord::withMendedMarks`); a run of words below the
    // column's trust is read again with `rereading` when given, for a sentence only within
    // that sentence. A sentence whose full stop ends the lines taken goes on into the next
    // line when that line's first characters, read alone with `rereading`, start with a
    // lower-case letter. Doubtful when such a run that counts was not read again.
    [[nodiscard]] static ParagraphText paragraph(RecognizedPage& page, std::size_t pointedLine, std::size_t offset,
        ParagraphExtent extent = ParagraphExtent::whole, const RecognitionSettings* rereading = nullptr);

private:
    // The target's window is still the one under its point (and, when asked, its display
    // is still there): one trip to the blocking executor.
    [[nodiscard]] Awaitable<bool> windowStillPointed(MouseWordTarget target, bool displayToo = false);

    MouseWordReaderServices m_services;
    std::set<std::int32_t> m_webAccessibilityAsked;
    bool m_prewarmed = false;
    bool m_rereadingPrewarmed = false;
};

} // namespace velmora

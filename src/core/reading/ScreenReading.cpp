// The picture half of MouseWordReader: a strip of the pointed window is captured and its
// text recognised on this computer.

#include <algorithm>
#include <cmath>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "reading/MouseWordReader.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Cancelled.h"
#include "support/Log.h"

namespace velmora {

namespace {

constexpr double kCropWidth = 1200;
constexpr double kCropHeight = 180;
constexpr double kLeastWidth = 80;
constexpr double kLeastHeight = 40;
// X11 places windows in device pixels: a pixel of the crop is one captured pixel.
constexpr double kCaptureScale = 1;

long whole(double value)
{
    return std::lround(value);
}

Awaitable<bool> isCancelled()
{
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace

const RecognitionSettings MouseWordReader::firstPass{{"en-US"}, false, 0.7, &MouseWordReader::secondPass};
const RecognitionSettings MouseWordReader::secondPass{{"zh-Hans", "en-US"}, true, 0.45};

std::optional<RectF> MouseWordReader::ocrCrop(PointF pointer, RectF displayFrame, RectF windowFrame)
{
    const auto area = displayFrame.intersection(windowFrame);
    if (!area || area->width() < kLeastWidth || area->height() < kLeastHeight)
        return std::nullopt;
    const SizeF size{std::min(kCropWidth, area->width()), std::min(kCropHeight, area->height())};
    PointF origin{pointer.x - size.width / 2, pointer.y - size.height / 2};
    origin.x = std::min(std::max(origin.x, area->minX()), area->maxX() - size.width);
    origin.y = std::min(std::max(origin.y, area->minY()), area->maxY() - size.height);
    return RectF{origin, size};
}

MouseWordReader::PixelSize MouseWordReader::captureSize(RectF crop, double scale)
{
    const double factor = std::max(std::round(scale), 1.0);
    return PixelSize{static_cast<int>(crop.width() * factor), static_cast<int>(crop.height() * factor)};
}

Image MouseWordReader::readableScale(const Image& image, double scale)
{
    if (std::round(scale) >= 2 || !image.isValid())
        return image;
    return image.doubled();
}

MouseWordError MouseWordReader::captureFailure(std::exception_ptr error)
{
    std::string domain = "unknown";
    long code = 0;
    auto kind = MouseWordError::Kind::unavailable;
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& failure) {
        domain = failure.domain();
        code = failure.code();
        if (failure.kind() == ScreenCaptureError::Kind::declined)
            kind = MouseWordError::Kind::permission;
    } catch (const MouseWordError& failure) {
        domain = "MouseWordError";
        code = static_cast<long>(failure.kind());
    } catch (const std::exception& failure) {
        domain = failure.what();
    }
    logError(LogCategory::lookup, "Screen capture failed: " + domain + " " + std::to_string(code));
    return MouseWordError{kind};
}

Awaitable<PointedReading> MouseWordReader::localOCR(MouseWordTarget target)
{
    if (!screenPermitted())
        throw MouseWordError{MouseWordError::Kind::permission};
    if (!ocrCrop(target.point, target.frame, target.windowFrame))
        throw MouseWordError{MouseWordError::Kind::unavailable};
    // The window and its display, in one trip.
    const bool there = co_await windowStillPointed(target, true);
    if (co_await isCancelled() || !there)
        throw MouseWordError{MouseWordError::Kind::unavailable};

    const double scale = kCaptureScale;
    auto captureStrip = [this, target, scale](RectF crop) -> Awaitable<Image> {
        const auto size = captureSize(crop, scale);
        CaptureRequest request{target, crop, size.width, size.height};
        std::optional<Image> image;
        std::exception_ptr failure;
        try {
            logHop(LogCategory::lookup, "Hop capture started");
            image = co_await m_services.capture.capture(request);
            logHop(LogCategory::lookup, "Hop capture ended");
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            throw captureFailure(failure);
        const auto& display = target.frame;
        const auto& window = target.windowFrame;
        logDefault(LogCategory::lookup,
            "Capture: crop " + std::to_string(whole(crop.minX())) + "," + std::to_string(whole(crop.minY())) + " "
                + std::to_string(whole(crop.width())) + "x" + std::to_string(whole(crop.height())) + " px, image "
                + std::to_string(image->width) + "x" + std::to_string(image->height) + " px (asked "
                + std::to_string(size.width) + "x" + std::to_string(size.height) + "), pointer "
                + std::to_string(whole(target.point.x)) + "," + std::to_string(whole(target.point.y)) + ", display "
                + std::to_string(whole(display.minX())) + "," + std::to_string(whole(display.minY())) + " "
                + std::to_string(whole(display.width())) + "x" + std::to_string(whole(display.height())) + " scale "
                + std::to_string(scale) + ", window " + std::to_string(whole(window.minX())) + ","
                + std::to_string(whole(window.minY())) + " " + std::to_string(whole(window.width())) + "x"
                + std::to_string(whole(window.height())));
        logHop(LogCategory::lookup, "Hop capture logged");
        const bool sizeMatches = image->width == size.width && image->height == size.height;
        const bool cancelled = co_await isCancelled();
        if (cancelled || !sizeMatches || !co_await windowStillPointed(target)) {
            logDefault(LogCategory::lookup, "Capture rejected: size mismatch or window changed");
            throw MouseWordError{MouseWordError::Kind::unavailable};
        }
        co_return std::move(*image);
    };
    co_return co_await locateReading(target.point, target.frame, target.windowFrame, captureStrip, scale);
}

Awaitable<PointedReading> MouseWordReader::locateReading(
    PointF pointer, RectF displayFrame, RectF windowFrame, CaptureOperation capture, double scale)
{
    const auto crop = ocrCrop(pointer, displayFrame, windowFrame);
    if (!crop)
        throw MouseWordError{MouseWordError::Kind::unavailable};
    auto image = co_await capture(*crop);
    if (co_await isCancelled())
        throw Cancelled{};
    const auto normalised = normalisedIn(pointer, *crop);
    auto* recognizer = &m_services.recognizer;
    // Runs to its end even when the reading is cancelled meanwhile; its result is dropped.
    // The picture (megabytes once doubled) is moved along, never copied: a const capture
    // would be copied at each of the hand-overs to the blocking executor, each copy
    // fresh pages to fault in, tens of milliseconds apiece on a busy machine. It is
    // doubled there too, off the UI thread.
    auto recognition = [recognizer, image = std::move(image), normalised, scale] {
        return recognizeReading(*recognizer, readableScale(image, scale), normalised);
    };
    logHop(LogCategory::lookup, "Hop recognition queued");
    co_return co_await runOn(m_services.blocking, std::move(recognition));
}

PointedReading MouseWordReader::recognizeReading(TextRecognizer& recognizer, const Image& image, PointF pointer)
{
    const auto first = recognitionPass(recognizer, image, pointer, firstPass);
    const bool doubtfulWord = first && first->reading.isWord() && first->doubtfulContext;
    if (first && !doubtfulWord && (first->reading.isWord() || first->quality >= 0.7))
        return first->reading;
    const auto second = recognitionPass(recognizer, image, pointer, secondPass);
    if (doubtfulWord) {
        // The second pass reads the other script: its sentence is taken for the same word.
        const bool same
            = second && second->reading.isWord() && second->reading.word().word == first->reading.word().word;
        return same ? second->reading : first->reading;
    }
    if (second && second->reading.isWord())
        return second->reading;
    if (first && second)
        return second->quality > first->quality ? second->reading : first->reading;
    if (first)
        return first->reading;
    if (second)
        return second->reading;
    throw MouseWordError{MouseWordError::Kind::unavailable};
}

MouseWord MouseWordReader::recognize(TextRecognizer& recognizer, const Image& image, PointF pointer)
{
    const auto reading = recognizeReading(recognizer, image, pointer);
    if (!reading.isWord())
        throw MouseWordError{MouseWordError::Kind::unavailable};
    return reading.word();
}

} // namespace velmora

/*
 * Builds the reader and its backends as one heap object and hands out only the reader's interface.
 * A failure while constructing any part is logged and becomes a null result, so the caller has to
 * check for it.
 */
#include "app/shell/PointerReading.h"

#include <exception>
#include <string>

#include "reading/MouseWordReader.h"
#include "support/Log.h"
#include "system/AtSpiPointerAccessibility.h"
#include "system/AtSpiThread.h"
#include "system/TesseractTextRecognizer.h"
#include "system/X11WindowCapture.h"
#include "system/X11WindowList.h"

namespace velmora {

namespace {

// The reader with the backends it refers to, which live as long as it does.
struct DesktopReader {
    DesktopReader(asio::any_io_executor ui, asio::any_io_executor blocking, MonotonicClock& clock)
        : capture(blocking, clock),
          reader(MouseWordReaderServices{windows, pointer, capture, recognizer, std::move(ui), blocking})
    {
    }

    // The reader comes last on purpose: members are destroyed in reverse order, so it goes before
    // the backends it refers to.
    X11WindowList windows;
    AtSpiPointerAccessibility pointer{AtSpiThread::shared()};
    X11WindowCapture capture;
    TesseractTextRecognizer recognizer;
    MouseWordReader reader;
};

} // namespace

std::shared_ptr<MouseWordReading> makeDesktopMouseWordReader(
    asio::any_io_executor ui, asio::any_io_executor blocking, MonotonicClock& clock)
{
    try {
        auto owner = std::make_shared<DesktopReader>(std::move(ui), std::move(blocking), clock);
        // Points at the reader but shares ownership of the whole DesktopReader.
        return std::shared_ptr<MouseWordReading>{owner, &owner->reader};
    } catch (const std::exception& error) {
        logError(LogCategory::lookup, std::string{"The word under the pointer cannot be read: "} + error.what());
        return nullptr;
    }
}

} // namespace velmora

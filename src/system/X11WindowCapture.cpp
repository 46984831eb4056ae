/*
 * Captures one strip of a window as a single-frame stream whose X requests run as a job on the
 * blocking executor. The job finds the window's top-level frame, reports the start, reads the
 * pixels and turns them into an RGB image for the frame callback. A failure to find the window
 * goes to the start callback, while pixels that cannot be read give a frame without an image. The
 * stream and its job share only the stop flag.
 */
#include "system/X11WindowCapture.h"

#include <atomic>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <boost/asio/post.hpp>

#include "system/X11Connection.h"
#include "system/X11Monitors.h"
#include "system/X11Ptr.h"

namespace velmora {

namespace {

// The top-level ancestor of a window: the window manager's frame around a client.
Window topLevelOf(Display* display, Window window)
{
    // Climbs one parent at a time until the parent is the root. A failed query ends the climb at
    // the last window reached.
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        const XFreePtr<Window> owned{children};
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

int shiftOf(unsigned long mask) noexcept
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales a colour field of any width to 0..255. With mask 0xf800 and pixel 0x8000 the shift is 11,
// the value 16 and the maximum 31, which gives 131. The early return for an empty mask also avoids
// dividing by zero.
std::uint8_t channel(unsigned long pixel, unsigned long mask) noexcept
{
    if (!mask)
        return 0;
    const unsigned long value = (pixel & mask) >> shiftOf(mask);
    const unsigned long maximum = mask >> shiftOf(mask);
    return static_cast<std::uint8_t>(value * 255 / maximum);
}

Image imageOf(XImage* image, const Visual* visual)
{
    Image result = Image::filled(image->width, image->height, 0, 0, 0);
    // An image read from a pixmap carries no colour masks, because a pixmap has no visual, so the
    // window's visual supplies them.
    const unsigned long red = image->red_mask ? image->red_mask : visual->red_mask;
    const unsigned long green = image->green_mask ? image->green_mask : visual->green_mask;
    const unsigned long blue = image->blue_mask ? image->blue_mask : visual->blue_mask;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const auto pixel = XGetPixel(image, x, y);
            result.setPixel(x, y, channel(pixel, red), channel(pixel, green), channel(pixel, blue));
        }
    }
    return result;
}

ScreenCaptureError failure(const std::string& what, int code = 0)
{
    return ScreenCaptureError{ScreenCaptureError::Kind::failed, "X11", code, what};
}

} // namespace

X11FrameStream::X11FrameStream(CaptureRequest request, asio::any_io_executor blocking, std::string displayName)
    : m_request(std::move(request)), m_blocking(std::move(blocking)), m_displayName(std::move(displayName))
{
}

void X11FrameStream::stop() noexcept
{
    // The flag does not interrupt an X request already under way; the job looks at it after
    // reporting the start and again before delivering the frame.
    m_stopped->store(true);
}

void X11FrameStream::start(std::function<void(StreamFrame)> onFrame, std::function<void(std::exception_ptr)> onStarted)
{
    // The job captures copies and the shared flag but not `this`, so it can outlive the stream
    // object.
    auto work = [request = m_request, name = m_displayName, stopped = m_stopped, onFrame = std::move(onFrame),
                    onStarted = std::move(onStarted)] {
        // These stand outside the try block because the conversion at the end still needs them.
        // The visual belongs to the display, so the connection must stay open until then; being
        // declared first, it is also destroyed last.
        std::optional<X11Connection> connection;
        XImagePtr picture;
        Visual* visual = nullptr;
        try {
            connection.emplace(name.empty() ? nullptr : name.c_str());
            auto* display = connection->display();
            const auto window = static_cast<Window>(request.target.windowID);
            XWindowAttributes attributes{};
            Window frame = 0;
            const int missing = connection->trapErrors([&] {
                if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
                    frame = topLevelOf(display, window);
            });
            // A hidden window leaves the frame at 0 without an X error, so the failure then
            // carries code 0.
            if (missing != 0 || frame == 0)
                throw failure("the window is gone or hidden", missing);
            onStarted(nullptr);
            if (stopped->load())
                return;

            XWindowAttributes frameAttributes{};
            int frameX = 0;
            int frameY = 0;
            Window child = 0;
            // A frame that vanishes now shows as an empty picture below.
            (void)connection->trapErrors([&] {
                XGetWindowAttributes(display, frame, &frameAttributes);
                XTranslateCoordinates(display, frame, connection->root(), 0, 0, &frameX, &frameY, &child);
            });
            visual = frameAttributes.visual;
            const auto layout = X11Monitors::read(*connection);
            // The crop goes from global to root coordinates and then to the frame's own. A crop at
            // 100 with origin 1920 lies at 2020 in the root, which is 50 inside a frame placed at
            // 1970.
            const int x = static_cast<int>(request.crop.minX() + layout.originX) - frameX;
            const int y = static_cast<int>(request.crop.minY() + layout.originY) - frameY;
            const auto width = static_cast<unsigned>(request.width);
            const auto height = static_cast<unsigned>(request.height);

            int eventBase = 0;
            int errorBase = 0;
            if (XCompositeQueryExtension(display, &eventBase, &errorBase)) {
                Pixmap pixmap = 0;
                // Fails (BadMatch) unless a compositor redirects the window.
                const int error = connection->trapErrors([&] {
                    pixmap = XCompositeNameWindowPixmap(display, frame);
                    picture.reset(XGetImage(display, pixmap, x, y, width, height, AllPlanes, ZPixmap));
                });
                // Xlib picks the pixmap's identifier on the client side, so it is set even when
                // the server refused the request. Freeing it may then raise an error of its own,
                // which this separate trap absorbs.
                if (pixmap)
                    (void)connection->trapErrors([&] { XFreePixmap(display, pixmap); });
                // Dropping the picture after any error is what sends the job on to the direct read
                // below.
                if (error != 0)
                    picture.reset();
            }
            if (!picture) {
                const int error = connection->trapErrors(
                    [&] { picture.reset(XGetImage(display, frame, x, y, width, height, AllPlanes, ZPixmap)); });
                if (error != 0)
                    picture.reset();
            }
        } catch (...) {
            onStarted(std::current_exception());
            return;
        }
        if (stopped->load())
            return;
        // The start has been reported by now, so a failed read is delivered as a complete frame
        // with no image.
        if (!picture || !visual) {
            onFrame(StreamFrame{FrameStatus::complete, true, std::nullopt});
            return;
        }
        onFrame(StreamFrame{FrameStatus::complete, true, imageOf(picture.get(), visual)});
    };
    asio::post(m_blocking, std::move(work));
}

X11WindowCapture::X11WindowCapture(asio::any_io_executor blocking, MonotonicClock& clock, std::string displayName)
    : m_blocking(std::move(blocking)), m_clock(clock), m_displayName(std::move(displayName))
{
}

Awaitable<Image> X11WindowCapture::capture(CaptureRequest request)
{
    X11FrameStream stream{std::move(request), m_blocking, m_displayName};
    co_return co_await SingleFrameCapture::image(stream, m_clock);
}

} // namespace velmora

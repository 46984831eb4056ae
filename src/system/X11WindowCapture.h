#pragma once

#include <string>

#include "reading/SingleFrameCapture.h"
#include "reading/WindowCapture.h"
#include "runtime/Clock.h"

namespace velmora {

// One picture of a strip of a window, X11: the window's own pixels from
// XCompositeNameWindowPixmap when a compositor redirects it (right even where other
// windows cover it), else XGetImage of the window (covered parts may show the cover).
// The X requests run on `blocking`, on a connection of their own per capture, as a
// one-frame stream: a vanished window fails the start, and a capture stuck behind
// another client's server grab ends `unavailable` after the one-frame time-out.
class X11FrameStream final : public FrameStream {
public:
    X11FrameStream(CaptureRequest request, asio::any_io_executor blocking, std::string displayName = {});
    void start(std::function<void(StreamFrame)> onFrame, std::function<void(std::exception_ptr)> onStarted) override;
    void stop() noexcept override;

private:
    CaptureRequest m_request;
    asio::any_io_executor m_blocking;
    std::string m_displayName;
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
};

class X11WindowCapture final : public WindowCapture {
public:
    X11WindowCapture(asio::any_io_executor blocking, MonotonicClock& clock, std::string displayName = {});
    [[nodiscard]] Awaitable<Image> capture(CaptureRequest request) override;

private:
    asio::any_io_executor m_blocking;
    MonotonicClock& m_clock;
    std::string m_displayName;
};

} // namespace velmora

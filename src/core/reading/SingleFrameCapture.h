#pragma once

#include <exception>
#include <functional>
#include <optional>

#include "reading/Image.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"

namespace velmora {

enum class FrameStatus { complete, idle, blank, started, suspended, stopped };

// One frame a stream delivers. `hasPixels` false: the frame carried no picture (skipped);
// with pixels but no `image`: the picture could not be converted.
struct StreamFrame {
    FrameStatus status = FrameStatus::complete;
    bool hasPixels = true;
    std::optional<Image> image;
};

// A source of frames of one window. `start` returns at once; frames and the start's
// outcome arrive through the callbacks, on any thread, in any order, possibly after
// `stop`. `stop` ends delivery as far as it can; it never throws.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    virtual void start(std::function<void(StreamFrame)> onFrame, std::function<void(std::exception_ptr)> onStarted) = 0;
    virtual void stop() noexcept = 0;
};

// Takes the first complete frame of a stream as one image, then stops the stream. The
// frame, a failed start and a 2-second time-out race; the first one decides and the
// others change nothing.
class SingleFrameCapture {
public:
    static constexpr auto timeout = std::chrono::milliseconds{2000};

    // Throws the start's error, or MouseWordError::unavailable on the time-out or a frame
    // that gave no picture; Cancelled when the awaiting task is cancelled.
    [[nodiscard]] static Awaitable<Image> image(FrameStream& stream, MonotonicClock& clock);
};

} // namespace velmora

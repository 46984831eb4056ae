#pragma once

#include <exception>
#include <functional>

#include "reading/SingleFrameCapture.h"

namespace velmora {

// A frame stream the test plays: it keeps the callbacks `start` was given and delivers
// frames and the start's outcome when the test says so, even after `stop`.
class FakeFrameStream final : public FrameStream {
public:
    int starts = 0;
    int stops = 0;

    void start(std::function<void(StreamFrame)> onFrame, std::function<void(std::exception_ptr)> onStarted) override
    {
        ++starts;
        m_onFrame = std::move(onFrame);
        m_onStarted = std::move(onStarted);
    }
    void stop() noexcept override { ++stops; }

    void deliver(StreamFrame frame) { m_onFrame(std::move(frame)); }
    void started(std::exception_ptr error = nullptr) { m_onStarted(std::move(error)); }

private:
    std::function<void(StreamFrame)> m_onFrame;
    std::function<void(std::exception_ptr)> m_onStarted;
};

} // namespace velmora

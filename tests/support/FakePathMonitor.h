#pragma once

#include <stdexcept>
#include <utility>

#include "system/PathMonitor.h"

namespace velmora {

// Reports the path the test chooses, synchronously, as the monitor's thread would.
class FakePathMonitor final : public PathMonitor {
public:
    void start(Handler onPathUpdate) override
    {
        if (m_handler)
            throw std::logic_error{"path monitor started twice"};
        m_handler = std::move(onPathUpdate);
    }

    [[nodiscard]] bool isStarted() const noexcept { return static_cast<bool>(m_handler); }

    void report(PathStatus status)
    {
        if (!m_handler)
            throw std::logic_error{"path monitor not started"};
        m_handler(status);
    }

private:
    Handler m_handler;
};

} // namespace velmora

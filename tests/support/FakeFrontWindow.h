#pragma once

#include <map>
#include <optional>
#include <string>

#include "insertion/FrontWindow.h"

namespace velmora::testing {

// The window manager's view, set by the test.
class FakeFrontWindow final : public FrontWindow {
public:
    static constexpr ProcessId kOwnProcess = 4242;

    void bringToFront(ProcessId pid, std::string windowClass = "Mousepad")
    {
        m_front = FrontApplication{pid, windowClass};
        m_names[pid] = std::move(windowClass);
    }
    void clearFront() { m_front.reset(); }
    void setName(ProcessId pid, std::string name) { m_names[pid] = std::move(name); }
    [[nodiscard]] int frontReads() const { return m_frontReads; }

    [[nodiscard]] std::optional<FrontApplication> front() override
    {
        ++m_frontReads;
        return m_front;
    }
    [[nodiscard]] ProcessId ownProcess() const override { return kOwnProcess; }
    [[nodiscard]] std::optional<std::string> applicationName(ProcessId pid) override
    {
        const auto found = m_names.find(pid);
        return found == m_names.end() ? std::nullopt : std::optional{found->second};
    }

private:
    std::optional<FrontApplication> m_front;
    std::map<ProcessId, std::string> m_names;
    int m_frontReads = 0;
};

} // namespace velmora::testing

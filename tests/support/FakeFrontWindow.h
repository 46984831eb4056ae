/*
 * Holds which application is in front, the known names and the terminal processes as separate
 * records. Clearing the front or bringing another process forward leaves the names and terminal
 * marks of other processes in place.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "insertion/FrontWindow.h"

namespace velmora::testing {

// The window manager's view, set by the test.
class FakeFrontWindow final : public FrontWindow {
public:
    // Bringing this pid to the front makes front() and ownProcess() agree, as when our own window
    // is active.
    static constexpr ProcessId kOwnProcess = 4242;

    void bringToFront(ProcessId pid, std::string windowClass = "Mousepad")
    {
        // Copies the class first; the next line moves it away, so the two must keep this order. It
        // also overwrites a name given earlier by setName, so call setName afterwards.
        m_front = FrontApplication{pid, windowClass};
        m_names[pid] = std::move(windowClass);
    }
    void clearFront() { m_front.reset(); }
    void setName(ProcessId pid, std::string name) { m_names[pid] = std::move(name); }
    // The process runs a shell on a pseudo-terminal.
    void setTerminal(ProcessId pid) { m_terminals.insert(pid); }
    [[nodiscard]] int frontReads() const { return m_frontReads; }

    [[nodiscard]] std::optional<FrontApplication> front() override
    {
        // Counts every question, including those answered with nothing.
        ++m_frontReads;
        return m_front;
    }
    [[nodiscard]] ProcessId ownProcess() const override { return kOwnProcess; }
    // Works for processes that are not in front; one without a recorded name gives nullopt.
    [[nodiscard]] std::optional<std::string> applicationName(ProcessId pid) override
    {
        const auto found = m_names.find(pid);
        return found == m_names.end() ? std::nullopt : std::optional{found->second};
    }

    [[nodiscard]] bool runsTerminal(ProcessId pid) override { return m_terminals.contains(pid); }

private:
    std::optional<FrontApplication> m_front;
    std::set<ProcessId> m_terminals;
    std::map<ProcessId, std::string> m_names;
    int m_frontReads = 0;
};

} // namespace velmora::testing

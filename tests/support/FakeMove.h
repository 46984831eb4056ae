#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/move/MoveOffer.h"

namespace velmora::testing {

// The offer's dialogs answered by the test; what they were asked goes to `log`.
class FakeMoveDialogs final : public MoveDialogs {
public:
    explicit FakeMoveDialogs(std::vector<std::string>& log, bool accept) : m_log(log), m_accept(accept) { }
    [[nodiscard]] bool askToInstall() override
    {
        m_log.push_back("ask");
        return m_accept;
    }
    void showFailure() override { m_log.push_back("failure"); }

private:
    std::vector<std::string>& m_log;
    bool m_accept;
};

// Running copies that end at once; each request goes to `log` with its limit.
class FakeRunningCopies final : public RunningCopies {
public:
    explicit FakeRunningCopies(std::vector<std::string>& log) : m_log(log) { }
    void quitOthers(std::chrono::milliseconds limit) override
    {
        m_log.push_back("quit " + std::to_string(limit.count()) + " ms");
    }

private:
    std::vector<std::string>& m_log;
};

} // namespace velmora::testing

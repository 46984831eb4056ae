#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "system/AppActivation.h"
#include "system/LoginItem.h"
#include "system/ScreenLayout.h"

namespace velmora::testing {

// Monitors and a pointer set by the test.
class FakeScreenLayout final : public ScreenLayout {
public:
    [[nodiscard]] std::vector<ScreenArea> screens() const override { return monitors; }
    [[nodiscard]] std::optional<Point> pointer() const override { return pointerAt; }

    // A top bar 24 high and a bottom panel 40 high.
    std::vector<ScreenArea> monitors = {ScreenArea{{0, 0, 1280, 800}, {0, 24, 1280, 736}}};
    std::optional<Point> pointerAt = Point{100, 699};
};

class FakeAppActivation final : public AppActivation {
public:
    [[nodiscard]] bool isActive() const override { return active; }
    [[nodiscard]] std::optional<pid_t> frontmostPid() const override { return frontmost; }
    void onBecameActive(std::function<void()> handler) override { becameActive = std::move(handler); }
    void bringToFront() override { ++broughtToFront; }
    bool presentMainWindow() override
    {
        if (hasMainWindow)
            ++presented;
        return hasMainWindow;
    }

    bool active = false;
    std::optional<pid_t> frontmost;
    std::function<void()> becameActive;
    bool hasMainWindow = true;
    int broughtToFront = 0;
    int presented = 0;
};

// A login item the test scripts: its state, an approval the desktop asks for, and a
// refusal of the next change.
class FakeLoginItem final : public LoginItem {
public:
    [[nodiscard]] bool enabled() const override { return isEnabled; }
    [[nodiscard]] bool needsApproval() const override { return approval; }
    void setEnabled(bool enable) override
    {
        requests.push_back(enable);
        if (refuseNext) {
            refuseNext = false;
            throw std::runtime_error{"login item refused"};
        }
        // A switch-on that needs approval stays off until the user allows it.
        if (enable && approvalOnEnable) {
            approval = true;
            isEnabled = false;
            return;
        }
        approval = false;
        isEnabled = enable;
    }

    bool isEnabled = false;
    bool approval = false;
    bool approvalOnEnable = false;
    bool refuseNext = false;
    std::vector<bool> requests; // every setEnabled, in order
};

} // namespace velmora::testing

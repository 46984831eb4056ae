#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "reading/WindowList.h"

namespace velmora {

// A window system driven by a script: the pointer, the listed windows (front-most
// first) and the monitors, as the test sets them.
class FakeWindowList final : public WindowList {
public:
    std::optional<PointF> pointer;
    std::vector<ListedWindow> listed;
    std::vector<DisplayMonitor> displays{DisplayMonitor{1, RectF{{0, 0}, {1920, 1080}}, 1}};
    std::set<std::int32_t> docks;
    std::optional<std::int64_t> cursor;
    bool permitted = true;
    bool grantOnRequest = false;
    int windowReads = 0;
    int requests = 0;
    // Runs before each window-list read, so a test can change the list between reads.
    std::function<void(int read)> beforeRead;

    [[nodiscard]] std::optional<PointF> pointerLocation() override { return pointer; }
    [[nodiscard]] std::vector<ListedWindow> windows() override
    {
        ++windowReads;
        if (beforeRead)
            beforeRead(windowReads);
        return listed;
    }
    [[nodiscard]] std::vector<DisplayMonitor> monitors() override { return displays; }
    [[nodiscard]] std::set<std::int32_t> dockPIDs() override { return docks; }
    [[nodiscard]] std::optional<std::int64_t> cursorLayer() override { return cursor; }
    [[nodiscard]] bool screenCapturePermitted() override { return permitted; }
    [[nodiscard]] bool requestScreenCapture() override
    {
        ++requests;
        permitted = permitted || grantOnRequest;
        return permitted;
    }
};

} // namespace velmora

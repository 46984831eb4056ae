/*
 * Stands in for the application's own windows: a test adds windows, the code under test lists,
 * hides and presents them, and the test reads the counters. Both sides hold the same window
 * objects, so a change made through the interface shows at once in the test's pointer.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system/ApplicationWindows.h"

namespace velmora::testing {

// A window the test describes; it counts what was done to it.
class FakeApplicationWindow final : public ApplicationWindow {
public:
    FakeApplicationWindow(std::string role, std::string title, bool visible, bool floating = false)
        : windowRole(std::move(role)), windowTitle(std::move(title)), visible(visible), floating(floating)
    {
    }
    [[nodiscard]] std::string role() const override { return windowRole; }
    [[nodiscard]] std::string title() const override { return windowTitle; }
    [[nodiscard]] bool isVisible() const override { return visible; }
    [[nodiscard]] bool isFloatingPanel() const override { return floating; }
    // Counts calls, not changes: hiding a window that is already hidden still raises the counter.
    void hide() override
    {
        ++hidden;
        visible = false;
    }
    // Changes only this window; raising the application is counted apart, in bringToFront of the
    // window list.
    void present() override
    {
        ++presented;
        visible = true;
    }

    std::string windowRole;
    std::string windowTitle;
    bool visible;
    bool floating;
    int hidden = 0;
    int presented = 0;
};

class FakeApplicationWindows final : public ApplicationWindows {
public:
    // Builds a new vector of base pointers on each call. The caller may reorder or drop entries
    // without touching the list, but the windows themselves are shared.
    [[nodiscard]] std::vector<std::shared_ptr<ApplicationWindow>> windows() override
    {
        return {list.begin(), list.end()};
    }
    void bringToFront() override { ++broughtToFront; }

    // Windows are listed in the order they were added. The returned pointer lets the test check
    // the counters or flip the visibility later.
    std::shared_ptr<FakeApplicationWindow> add(std::string role, std::string title, bool visible, bool floating = false)
    {
        auto window = std::make_shared<FakeApplicationWindow>(std::move(role), std::move(title), visible, floating);
        list.push_back(window);
        return window;
    }

    std::vector<std::shared_ptr<FakeApplicationWindow>> list;
    int broughtToFront = 0;
};

} // namespace velmora::testing

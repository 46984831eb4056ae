#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmora {

// One top-level window of this application as the launch handling sees it. UI thread.
class ApplicationWindow {
public:
    virtual ~ApplicationWindow() = default;
    // The window's role (the scene identifier of a main window: "consumer-main…").
    [[nodiscard]] virtual std::string role() const = 0;
    [[nodiscard]] virtual std::string title() const = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    // A floating panel (recording bar, flash message, lookup panel): never focused.
    [[nodiscard]] virtual bool isFloatingPanel() const = 0;
    // Hides the window; it stays built and can be shown again.
    virtual void hide() = 0;
    // Shows the window, raised and focused.
    virtual void present() = 0;
};

// The application's windows and its place among other applications. UI thread.
class ApplicationWindows {
public:
    virtual ~ApplicationWindows() = default;
    // Every top-level window, the most recently focused first.
    [[nodiscard]] virtual std::vector<std::shared_ptr<ApplicationWindow>> windows() = 0;
    // Raises the application above other applications' windows.
    virtual void bringToFront() = 0;
};

} // namespace velmora

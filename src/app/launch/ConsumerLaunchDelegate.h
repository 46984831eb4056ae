#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "system/ApplicationWindows.h"

namespace velmora {

// The application's answers to its launch: whether the desktop started it at login (the
// autostart entry's flag), hiding the main window then, and a later start of the program
// while it runs (a reopen), which brings the main window back. UI thread.
class ConsumerLaunchDelegate {
public:
    static constexpr const char* kLaunchFlag = "--autostart";
    static constexpr const char* kMainWindowRole = "consumer-main";

    explicit ConsumerLaunchDelegate(std::shared_ptr<ApplicationWindows> windows);

    // Before the first window is built: a login launch carries the autostart flag. Decided
    // once; later calls change nothing.
    void willFinishLaunching(const std::vector<std::string>& arguments);
    [[nodiscard]] bool loginLaunch() const noexcept { return m_loginLaunch; }

    // After a login launch, hides (never closes) every main window; otherwise nothing.
    void hideLoginWindow();

    // Another start of the program while this one runs. With a window of ours in view
    // (floating panels do not count) the default handling stays (returns true); otherwise
    // the application comes to the front with its first main window, or with a new one
    // from `openMainWindow` when none exists (returns false).
    bool reopen();
    bool shouldHandleReopen(bool hasVisibleWindows);

    // Opens a new main window; set by the main window whenever its content is shown.
    std::function<void()> openMainWindow;

    // Its role begins with "consumer-main", or failing that its title is the application's name.
    [[nodiscard]] static bool isMainWindow(const ApplicationWindow& window, const std::string& appName);

private:
    std::shared_ptr<ApplicationWindows> m_windows;
    bool m_loginLaunch = false;
    bool m_decided = false;
};

} // namespace velmora

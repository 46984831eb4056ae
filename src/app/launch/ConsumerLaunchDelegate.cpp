/*
 * Records once whether the launch carried the autostart flag, then uses that to hide main windows
 * and answers later starts by bringing one back. `willFinishLaunching` has to run before
 * `hideLoginWindow`, which otherwise does nothing.
 */
#include "app/launch/ConsumerLaunchDelegate.h"

#include <algorithm>
#include <utility>

#include "identity/ApplicationIdentity.h"

namespace velmora {

ConsumerLaunchDelegate::ConsumerLaunchDelegate(std::shared_ptr<ApplicationWindows> windows)
    : m_windows(std::move(windows))
{
}

void ConsumerLaunchDelegate::willFinishLaunching(const std::vector<std::string>& arguments)
{
    // The exchange marks the decision as made and returns the earlier value, so only the first
    // call reads the arguments.
    if (std::exchange(m_decided, true))
        return;
    m_loginLaunch = std::find(arguments.begin(), arguments.end(), kLaunchFlag) != arguments.end();
}

bool ConsumerLaunchDelegate::isMainWindow(const ApplicationWindow& window, const std::string& appName)
{
    // A prefix test, so a role such as "consumer-main-2" counts too.
    return window.role().starts_with(kMainWindowRole) || window.title() == appName;
}

void ConsumerLaunchDelegate::hideLoginWindow()
{
    if (!m_loginLaunch)
        return;
    const auto& name = ApplicationIdentity::appName();
    for (const auto& window : m_windows->windows()) {
        if (isMainWindow(*window, name))
            window->hide();
    }
}

bool ConsumerLaunchDelegate::reopen()
{
    const auto windows = m_windows->windows();
    // A floating panel in view is no window the user can go back to.
    const bool visible = std::any_of(windows.begin(), windows.end(),
        [](const auto& window) { return window->isVisible() && !window->isFloatingPanel(); });
    return shouldHandleReopen(visible);
}

bool ConsumerLaunchDelegate::shouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return true;
    m_windows->bringToFront();
    const auto& name = ApplicationIdentity::appName();
    for (const auto& window : m_windows->windows()) {
        if (isMainWindow(*window, name)) {
            // Only the first match is shown; the search ends here.
            window->present();
            return false;
        }
    }
    // With no callback set, no window opens, and the result is still false.
    if (openMainWindow)
        openMainWindow();
    return false;
}

} // namespace velmora

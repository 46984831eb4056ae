#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "system/WebKitPageHost.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace velmora {

// The main window: role "consumer-main", titled with the application's name, its whole
// content the page. The window manager's title bar stays (it moves and maximises the
// window). Default 1180 × 800, never smaller than 940 × 680; when first mapped it takes
// `firstWindowFrame` of its monitor's work area. Closing destroys it: the page is
// dismantled first, then `onClosed` runs (from an idle turn, so the owner may drop it).
class MainWindow {
public:
    static constexpr const char* kRole = "consumer-main";
    static constexpr int kDefaultWidth = 1180;
    static constexpr int kDefaultHeight = 800;
    static constexpr int kMinimumWidth = 940;
    static constexpr int kMinimumHeight = 680;

    MainWindow(
        GtkApplication* application, const std::filesystem::path& interfaceFolder, std::function<void()> onClosed);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    [[nodiscard]] GtkWindow* window() const noexcept { return m_window; }
    [[nodiscard]] const std::shared_ptr<WebKitPageHost>& page() const noexcept { return m_page; }
    // Runs when the window goes away, before `onClosed` (the page's bridge ends here).
    void onDestroy(std::function<void()> hook) { m_destroyHooks.push_back(std::move(hook)); }

    // Shows the window and brings it forward with a fresh server time.
    void present();

    struct Signals;

private:
    void releasePage();

    GtkWindow* m_window = nullptr;
    std::shared_ptr<WebKitPageHost> m_page;
    std::function<void()> m_onClosed;
    std::vector<std::function<void()>> m_destroyHooks;
    bool m_sized = false;
    bool m_destroyed = false;
    unsigned m_sizing = 0; // the idle source that sizes the first frame
};

} // namespace velmora

#pragma once

#include <memory>
#include <vector>

#include "app/launch/ConsumerLaunchDelegate.h"
#include "app/model/AppModel.h"
#include "app/shell/MenuBarModel.h"
#include "app/shell/PageBridges.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "system/SingleInstance.h"

typedef struct _GtkWindow GtkWindow;

namespace velmora {

namespace ApprovedInterface {
class Coordinator;
}

class AyatanaTray;
class DesktopServices;
class DesktopSettingsOpener;
class GtkApplicationWindows;
class MainWindow;

// The application: one running copy per channel identifier (`SingleInstance`; a later
// start hands its arguments over and ends). The first start builds the desktop's services,
// then the one model, then the tray; the main window and its bridge come last, once the
// tray item has registered (built but not shown after a login launch). A later start is a reopen:
// the launch delegate brings the main window back. The session is restored once, at the
// first start. The exported action "quit", the tray's quit and the updater end the process
// at once, after handing the clipboard to the desktop's clipboard manager.
class VelmoraApplication {
public:
    VelmoraApplication();
    ~VelmoraApplication();
    VelmoraApplication(const VelmoraApplication&) = delete;
    VelmoraApplication& operator=(const VelmoraApplication&) = delete;

    // Runs the main loop; returns the process's exit status. `argv` as the program got it
    // (a login launch's "--autostart" included).
    int run(int argc, char** argv);

    struct Signals;

private:
    void firstStart(const SingleInstance::Arguments& arguments);
    void reopen(const SingleInstance::Arguments& arguments);
    void openMainWindow(bool show);
    void openFirstWindow();
    void mainWindowClosing();
    void menuChanged();
    void updateMenu();
    void menuAction(MenuAction action);
    [[nodiscard]] MenuBarState menuState() const;
    [[nodiscard]] GtkWindow* mainWindow() const;
    [[noreturn]] void quit();

    SingleInstance m_instance;
    std::shared_ptr<GtkApplicationWindows> m_windows;
    ConsumerLaunchDelegate m_launch;
    std::unique_ptr<DesktopServices> m_desktop;
    std::shared_ptr<AppModel> m_model;
    std::shared_ptr<DesktopSettingsOpener> m_settings;
    std::unique_ptr<AyatanaTray> m_tray;
    std::unique_ptr<MainWindow> m_main;
    PageBridges m_bridges;
    Task<void> m_loadSession;
    bool m_firstWindow = true;
    unsigned m_firstWindowWait = 0; // the bound on waiting for the tray, while it runs
    std::vector<Subscription> m_menuSubscriptions;
    unsigned m_menuUpdate = 0;
};

// Ends the process at once with status 0: nothing is torn down or saved first.
[[noreturn]] void quitNow();

} // namespace velmora

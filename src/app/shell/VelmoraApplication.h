#pragma once

#include <memory>

#include "app/model/AppModel.h"
#include "app/shell/MenuBarModel.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace velmora {

class AyatanaTray;
class DesktopServices;
class MainWindow;

// The application: one GtkApplication per channel identifier (a second launch hands over
// to the first, which shows its main window), held so it lives without windows. At
// "startup" it builds the desktop's services, then the one model, then the tray; the main
// window comes at the first "activate" (built but not shown after a login launch). The
// exported action "quit" and the tray's quit end the process at once.
class VelmoraApplication {
public:
    struct Options {
        // Started by the desktop at login: the main window stays hidden.
        bool loginLaunch = false;
    };

    explicit VelmoraApplication(Options options);
    ~VelmoraApplication();
    VelmoraApplication(const VelmoraApplication&) = delete;
    VelmoraApplication& operator=(const VelmoraApplication&) = delete;

    // Runs the main loop; returns the process's exit status.
    int run(int argc, char** argv);

    struct Signals;

private:
    void startup();
    void activate();
    void openMainWindow(bool show);
    void menuChanged();
    void updateMenu();
    void menuAction(MenuAction action);
    [[nodiscard]] MenuBarState menuState() const;
    [[nodiscard]] GtkWindow* mainWindow() const;

    Options m_options;
    GtkApplication* m_application = nullptr;
    bool m_activated = false;
    std::unique_ptr<DesktopServices> m_desktop;
    std::shared_ptr<AppModel> m_model;
    std::unique_ptr<AyatanaTray> m_tray;
    std::unique_ptr<MainWindow> m_main;
    std::vector<Subscription> m_menuSubscriptions;
    unsigned m_menuUpdate = 0;
};

// Ends the process at once with status 0: nothing is torn down or saved first.
[[noreturn]] void quitNow();

} // namespace velmora

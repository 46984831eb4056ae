#include "app/shell/VelmoraApplication.h"

#include <cstdio>
#include <unistd.h>

#include <gtk/gtk.h>

#include "app/shell/AyatanaTray.h"
#include "app/shell/DesktopServices.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TrayIcon.h"
#include "app/shell/X11AppActivation.h"
#include "identity/ApplicationIdentity.h"
#include "input/ShortcutCombo.h"
#include "support/Files.h"
#include "support/Log.h"

namespace velmora {

void quitNow()
{
    std::fflush(nullptr);
    _exit(0);
}

struct VelmoraApplication::Signals {
    static void startup(GApplication*, gpointer self) { static_cast<VelmoraApplication*>(self)->startup(); }
    static void activate(GApplication*, gpointer self) { static_cast<VelmoraApplication*>(self)->activate(); }
    static void quit(GSimpleAction*, GVariant*, gpointer) { quitNow(); }
    static gboolean updateMenu(gpointer self)
    {
        auto* app = static_cast<VelmoraApplication*>(self);
        app->m_menuUpdate = 0;
        app->updateMenu();
        return G_SOURCE_REMOVE;
    }
};

VelmoraApplication::VelmoraApplication(Options options) : m_options(options)
{
    m_application = gtk_application_new(ApplicationIdentity::bundleID().c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(m_application, "startup", G_CALLBACK(&Signals::startup), this);
    g_signal_connect(m_application, "activate", G_CALLBACK(&Signals::activate), this);
    // Exported on the session bus with the application: the updater of another copy asks
    // this one to quit through it.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(&Signals::quit), nullptr);
    g_action_map_add_action(G_ACTION_MAP(m_application), G_ACTION(quit));
    g_object_unref(quit);
}

VelmoraApplication::~VelmoraApplication()
{
    if (m_menuUpdate)
        g_source_remove(m_menuUpdate);
    m_menuSubscriptions.clear();
    m_main.reset();
    m_tray.reset();
    g_object_unref(m_application);
}

int VelmoraApplication::run(int argc, char** argv)
{
    return g_application_run(G_APPLICATION(m_application), argc, argv);
}

GtkWindow* VelmoraApplication::mainWindow() const
{
    return m_main ? m_main->window() : nullptr;
}

void VelmoraApplication::startup()
{
    // Lives without windows: only "quit" ends it.
    g_application_hold(G_APPLICATION(m_application));

    // The model before any window or the tray.
    m_desktop = std::make_unique<DesktopServices>([this] { return mainWindow(); });
    m_model = AppModel::create(m_desktop->modelServices());

    m_tray = std::make_unique<AyatanaTray>(ApplicationIdentity::bundleID(), ApplicationIdentity::appName(),
        trayIcon(resourceDirectory()), [this](MenuAction action) { menuAction(action); });
    m_menuSubscriptions.push_back(m_model->changed().subscribe([this] { menuChanged(); }));
    m_menuSubscriptions.push_back(m_model->voice()->changed().subscribe([this] { menuChanged(); }));
    updateMenu();
    logDefault(LogCategory::ui, "ready");
}

void VelmoraApplication::activate()
{
    if (!m_activated) {
        m_activated = true;
        // A login launch builds the window but leaves it hidden until the user asks.
        openMainWindow(!m_options.loginLaunch);
        return;
    }
    // A second launch, or the desktop asking us to show ourselves.
    openMainWindow(true);
}

void VelmoraApplication::openMainWindow(bool show)
{
    if (!m_main) {
        m_main = std::make_unique<MainWindow>(m_application, resourceDirectory() / "Interface", [this] {
            m_main.reset();
        });
    }
    if (show)
        m_main->present();
}

void VelmoraApplication::menuChanged()
{
    // Announced before the change lands: read the state at the next turn, once per turn.
    if (!m_menuUpdate)
        m_menuUpdate = g_idle_add_full(G_PRIORITY_DEFAULT, &Signals::updateMenu, this, nullptr);
}

MenuBarState VelmoraApplication::menuState() const
{
    MenuBarState state;
    state.appName = ApplicationIdentity::appName();
    state.phase = m_model->voice()->phase().get();
    state.signedIn = m_model->snapshot->has_value();
    state.voiceKeys = ShortcutCombo::voiceStart(ApplicationIdentity::channel()).keys();
    return state;
}

void VelmoraApplication::updateMenu()
{
    if (m_tray)
        m_tray->show(menuBarRows(menuState()));
}

void VelmoraApplication::menuAction(MenuAction action)
{
    switch (action) {
    case MenuAction::openMainWindow:
        m_desktop->activation().bringToFront();
        openMainWindow(true);
        break;
    case MenuAction::finishRecording:
        m_model->voice()->finish();
        break;
    case MenuAction::startFromShortcut:
        break;
    case MenuAction::cancelSession:
        m_model->voice()->cancel(VoiceCoordinator::Force::no);
        break;
    case MenuAction::quit:
        quitNow();
    case MenuAction::none:
        break;
    }
}

} // namespace velmora

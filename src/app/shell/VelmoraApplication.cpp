#include "app/shell/VelmoraApplication.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>

#include <gtk/gtk.h>

#include "app/bridge/Coordinator.h"
#include "app/overlays/GtkLookupOverlay.h"
#include "app/shell/AyatanaTray.h"
#include "app/shell/DesktopServices.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TrayIcon.h"
#include "app/shell/X11AppActivation.h"
#include "identity/ApplicationIdentity.h"
#include "input/ShortcutCombo.h"
#include "support/Files.h"
#include "support/Log.h"
#include "system/AppRelaunch.h"
#include "system/DesktopSettingsOpener.h"
#include "system/GtkApplicationWindows.h"
#include "system/GtkSelectionClipboard.h"

namespace velmora {

void quitNow()
{
    std::fflush(nullptr);
    _exit(0);
}

namespace {

// How long the main window waits for the tray item's registration at most.
constexpr guint kTrayWait = 300; // ms

} // namespace

struct VelmoraApplication::Signals {
    static gboolean trayWaitOver(gpointer self)
    {
        auto* app = static_cast<VelmoraApplication*>(self);
        app->m_firstWindowWait = 0;
        app->openFirstWindow();
        return G_SOURCE_REMOVE;
    }
    static void quit(GSimpleAction*, GVariant*, gpointer self) { static_cast<VelmoraApplication*>(self)->quit(); }
    static gboolean updateMenu(gpointer self)
    {
        auto* app = static_cast<VelmoraApplication*>(self);
        app->m_menuUpdate = 0;
        app->updateMenu();
        return G_SOURCE_REMOVE;
    }
};

VelmoraApplication::VelmoraApplication()
    : m_instance(ApplicationIdentity::bundleID()), m_windows(std::make_shared<GtkApplicationWindows>()),
      m_launch(m_windows)
{
    m_instance.onFirstStart = [this](const SingleInstance::Arguments& arguments) { firstStart(arguments); };
    m_instance.onReopen = [this](const SingleInstance::Arguments& arguments) { reopen(arguments); };
    m_launch.openMainWindow = [this] { openMainWindow(true); };
    // Exported on the session bus with the application: the updater of another copy asks
    // this one to quit through it.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(&Signals::quit), this);
    g_action_map_add_action(G_ACTION_MAP(m_instance.application()), G_ACTION(quit));
    g_object_unref(quit);
}

VelmoraApplication::~VelmoraApplication()
{
    if (m_firstWindowWait)
        g_source_remove(m_firstWindowWait);
    if (m_menuUpdate)
        g_source_remove(m_menuUpdate);
    m_menuSubscriptions.clear();
    m_loadSession.cancel();
    m_bridges.dismantle();
    m_main.reset();
    m_tray.reset();
}

int VelmoraApplication::run(int argc, char** argv)
{
    return m_instance.run(argc, argv);
}

GtkWindow* VelmoraApplication::mainWindow() const
{
    return m_main ? m_main->window() : nullptr;
}

void VelmoraApplication::quit()
{
    // On X11 a selection's content goes with its owner: a text we put on the clipboard
    // (a dictation's, say) stays for the user only in the clipboard manager's hands.
    if (m_desktop)
        m_desktop->clipboard().storeAtQuit();
    quitNow();
}

void VelmoraApplication::firstStart(const SingleInstance::Arguments& arguments)
{
    // Decided before any window exists.
    m_launch.willFinishLaunching(arguments);

    // The model before any window or the tray.
    m_desktop = std::make_unique<DesktopServices>(DesktopServices::Options{
        .mainWindow = [this] { return mainWindow(); },
        .terminate = [this] { quit(); },
    });
    m_model = AppModel::create(m_desktop->modelServices());
    m_settings = std::make_shared<DesktopSettingsOpener>();

    m_tray = std::make_unique<AyatanaTray>(ApplicationIdentity::bundleID(), ApplicationIdentity::appName(),
        trayIcon(resourceDirectory()), [this](MenuAction action) { menuAction(action); });
    m_menuSubscriptions.push_back(m_model->changed().subscribe([this] { menuChanged(); }));
    m_menuSubscriptions.push_back(m_model->voice()->changed().subscribe([this] { menuChanged(); }));
    updateMenu();

    // The lookup panel's page, once made, has a bridge of its own for the life of the panel.
    if (const auto panel = m_desktop->lookupPanel()) {
        panel->onPageMade([this, weak = std::weak_ptr<GtkLookupOverlay>{panel}](PageHost& page) {
            const auto owner = weak.lock();
            if (!owner)
                return;
            const auto pageReady = [weak] {
                if (const auto shown = weak.lock())
                    shown->pageReady();
            };
            const auto pagePainted = [weak] {
                if (const auto shown = weak.lock())
                    shown->pagePainted();
            };
            m_bridges.panel = ApprovedInterface::Coordinator::create(m_model, std::shared_ptr<PageHost>{owner, &page},
                {.settings = m_settings, .pageReady = pageReady, .pagePainted = pagePainted});
        });
    }
    m_desktop->activation().onBecameActive([this] { m_bridges.becameActive(); });

    // Once per process, whatever becomes of the main window meanwhile: a restore cut short
    // would leave the sign-in guard held.
    m_loadSession = Task<void>::spawn(m_desktop->ui(), m_model->account().loadSession());

    // The main window's web view starts processes of its own: it comes once the tray item
    // has registered, so the desktop shows the item without waiting for it. A desktop
    // without a tray host may never answer, hence the bound.
    m_tray->onConnectionSettled([this] { openFirstWindow(); });
    m_firstWindowWait = g_timeout_add(kTrayWait, &Signals::trayWaitOver, this);
    logDefault(LogCategory::ui, "ready");
}

void VelmoraApplication::openFirstWindow()
{
    if (m_firstWindowWait)
        g_source_remove(std::exchange(m_firstWindowWait, 0));
    // A login launch builds the main window but leaves it hidden until the user asks.
    if (!m_main)
        openMainWindow(!m_launch.loginLaunch());
}

void VelmoraApplication::reopen(const SingleInstance::Arguments& arguments)
{
    // The desktop starting the program at login while it already runs shows nothing.
    if (std::find(arguments.begin(), arguments.end(), ConsumerLaunchDelegate::kLaunchFlag) != arguments.end())
        return;
    if (m_launch.reopen())
        m_desktop->activation().bringToFront();
}

void VelmoraApplication::openMainWindow(bool show)
{
    if (!m_main) {
        m_main = std::make_unique<MainWindow>(
            m_instance.application(), resourceDirectory() / "Interface", [this] { m_main.reset(); });
        ApprovedInterface::CoordinatorOptions options;
        options.settings = m_settings;
        if (const auto& insertion = m_desktop->textInsertion())
            options.permissions.accessibility = [insertion] { insertion->requestPermission(); };
        options.relaunch = [this] {
            if (AppRelaunch::now())
                quit();
        };
        m_bridges.main = ApprovedInterface::Coordinator::create(m_model, m_main->page(), std::move(options));
        m_main->onDestroy([this] { mainWindowClosing(); });
        if (std::exchange(m_firstWindow, false))
            m_launch.hideLoginWindow();
    }
    if (show)
        m_main->present();
}

void VelmoraApplication::mainWindowClosing()
{
    if (m_bridges.main)
        m_bridges.main->dismantle();
    m_bridges.main.reset();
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
    state.signedIn = m_model->account().snapshot()->has_value();
    state.canStart = m_model->dictation().canStart();
    state.voiceKeys = m_model->shortcuts().voiceCombo()->keys();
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
        // As the shortcut would: the row is enabled only while a start is possible, but the
        // state may have moved between showing the menu and the click.
        if (m_model->dictation().canStart())
            m_model->dictation().toggleFromShortcut();
        break;
    case MenuAction::cancelSession:
        m_model->voice()->cancel(VoiceCoordinator::Force::no);
        break;
    case MenuAction::quit:
        quit();
    case MenuAction::none:
        break;
    }
}

} // namespace velmora

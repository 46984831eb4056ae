/*
 * Creates the main window around a web page, sizes it once after it first appears and takes it
 * apart in a fixed order. The first map queues an idle call that fits the window to its monitor. A
 * close takes the page out first, then GTK destroys the window, which runs the destroy hooks,
 * dismantles the page and queues the owner's callback. Deleting the object first does the same
 * teardown itself, without that callback.
 */
#include "app/shell/MainWindow.h"

#include <cmath>

#include <gtk/gtk.h>

#include "app/shell/FirstWindowSize.h"
#include "app/shell/X11AppActivation.h"
#include "identity/ApplicationIdentity.h"

namespace velmora {

struct MainWindow::Signals {
    static void mapped(GtkWidget*, gpointer data)
    {
        auto* self = static_cast<MainWindow*>(data);
        // Mapping again, say after the window was hidden, must not undo a size the user chose, and
        // a queued call must not be queued twice.
        if (self->m_sized || self->m_sizing)
            return;
        // After the current turn, as the window manager has placed the window by then.
        self->m_sizing = g_idle_add(&Signals::sizeFirstFrame, self);
    }

    static gboolean sizeFirstFrame(gpointer data)
    {
        auto* self = static_cast<MainWindow*>(data);
        self->m_sizing = 0;
        // Set before the monitor is looked up, so with no monitor the window keeps its default
        // size and no later map tries again.
        self->m_sized = true;
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(self->m_window));
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
        if (!monitor)
            monitor = gdk_display_get_primary_monitor(display);
        if (!monitor)
            return G_SOURCE_REMOVE;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        const auto frame
            = firstWindowFrame(Rect{double(area.x), double(area.y), double(area.width), double(area.height)});
        gtk_window_resize(self->m_window, int(std::lround(frame.width)), int(std::lround(frame.height)));
        gtk_window_move(self->m_window, int(std::lround(frame.x)), int(std::lround(frame.y)));
        return G_SOURCE_REMOVE;
    }

    // Closing by the window manager: the page leaves the window while the window's signal
    // handlers still exist, so the page's watch lets go of them cleanly.
    static gboolean closing(GtkWidget*, GdkEvent*, gpointer data)
    {
        // Returning FALSE lets GTK go on to destroy the window.
        static_cast<MainWindow*>(data)->releasePage();
        return FALSE;
    }

    static void destroyed(GtkWidget*, gpointer data)
    {
        auto* self = static_cast<MainWindow*>(data);
        // GTK can emit destroy more than once for a widget; the teardown runs only the first time.
        if (self->m_destroyed)
            return;
        self->m_destroyed = true;
        if (self->m_sizing) {
            g_source_remove(self->m_sizing);
            self->m_sizing = 0;
        }
        // The list is moved out first, so each hook runs once and a hook that adds another does
        // not disturb the loop.
        for (auto& hook : std::exchange(self->m_destroyHooks, {}))
            hook();
        self->m_page->dismantle();
        // From here on present, releasePage and the destructor see null and leave the window
        // alone.
        self->m_window = nullptr;
        // The owner may delete this object: not inside GTK's destroy emission.
        auto* closed = new std::function<void()>{self->m_onClosed};
        // The idle call owns a heap copy of the callback, so it still works after the owner
        // deletes this object; the last argument frees the copy.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer callback) {
                (*static_cast<std::function<void()>*>(callback))();
                return G_SOURCE_REMOVE;
            },
            closed, [](gpointer callback) { delete static_cast<std::function<void()>*>(callback); });
    }
};

MainWindow::MainWindow(
    GtkApplication* application, const std::filesystem::path& interfaceFolder, std::function<void()> onClosed)
    : m_onClosed(std::move(onClosed))
{
    m_window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_role(m_window, kRole);
    gtk_window_set_title(m_window, ApplicationIdentity::appName().c_str());
    gtk_window_set_default_size(m_window, kDefaultWidth, kDefaultHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMinimumWidth;
    minimum.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(m_window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // The page is designed light; a dark desktop theme must not tint the window around it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

    m_page = std::make_shared<WebKitPageHost>(WebKitPageHost::Options{.folder = interfaceFolder, .lookupPanel = false});
    gtk_container_add(GTK_CONTAINER(m_window), m_page->widget());
    gtk_widget_show(m_page->widget());

    g_signal_connect(m_window, "map", G_CALLBACK(&Signals::mapped), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&Signals::closing), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&Signals::destroyed), this);
}

void MainWindow::releasePage()
{
    // The parent check makes a second call harmless, as after a close the page has already left.
    if (m_window && gtk_widget_get_parent(m_page->widget()) == GTK_WIDGET(m_window))
        gtk_container_remove(GTK_CONTAINER(m_window), m_page->widget());
}

MainWindow::~MainWindow()
{
    // The queued call holds a raw pointer to this object.
    if (m_sizing)
        g_source_remove(m_sizing);
    if (m_window) {
        // Disconnected first, so destroying the window below does not enter the destroy handler,
        // repeat the teardown or report a close.
        g_signal_handlers_disconnect_by_data(m_window, this);
        for (auto& hook : std::exchange(m_destroyHooks, {}))
            hook();
        m_page->dismantle();
        releasePage();
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
}

void MainWindow::present()
{
    if (m_window)
        X11AppActivation::present(m_window);
}

} // namespace velmora

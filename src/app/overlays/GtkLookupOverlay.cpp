#include "app/overlays/GtkLookupOverlay.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "app/overlays/GtkFloatingWindow.h"
#include "identity/ApplicationIdentity.h"
#include "reading/LookupPanelPlacement.h"
#include "support/Log.h"
#include "system/WebKitPageHost.h"
#include "system/X11PointerMotion.h"

namespace velmora {

namespace {

RectF rectF(const Rect& rect)
{
    return RectF{{rect.x, rect.y}, {rect.width, rect.height}};
}

} // namespace

GtkLookupOverlay::GtkLookupOverlay(Options options)
    : m_screens(std::move(options.screens)), m_motion(std::move(options.motion)), m_dismiss(std::move(options.dismiss)),
      m_pageDrawn(!options.drawsLate)
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_window);
    auto* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, ("单词随手记 · " + ApplicationIdentity::appName()).c_str());
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_default_size(
        window, static_cast<int>(LookupPanelPlacement::width), static_cast<int>(kInitialHeight));

    auto* screen = gtk_widget_get_screen(m_window);
    if (auto* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
        g_signal_connect(m_window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            return FALSE; // the page draws on top
        }),
            nullptr);
    }

    // Connected handlers run before GtkWindow's own, which hands keys to the focused
    // widget: Escape never reaches the page.
    g_signal_connect(m_window, "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
            const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
            if (event->keyval != GDK_KEY_Escape || modifiers != 0)
                return FALSE;
            static_cast<GtkLookupOverlay*>(self)->cancel();
            return TRUE;
        }),
        this);
    // Mapped refusing the focus, so the window manager does not give it the keyboard as it
    // appears; once mapped it takes the focus as any window does: a click into it, the
    // window manager's activation (a taskbar, a window switcher). A window that refuses
    // the focus gets neither (GDK ignores WM_TAKE_FOCUS), and Escape could not reach it.
    // A staged panel is out of the window manager's hands: nothing to accept yet.
    g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
        if (static_cast<GtkLookupOverlay*>(self)->m_staged) {
            logHop(LogCategory::lookup, "Hop panel staged off screen");
            return FALSE;
        }
        logHop(LogCategory::lookup, "Hop panel mapped");
        if (gtk_widget_get_visible(widget))
            gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
        return FALSE;
    }),
        this);
    // The window manager's close (none is offered, but a user may ask) only hides it.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<GtkLookupOverlay*>(self)->cancel();
        return TRUE;
    }),
        this);

    if (options.content)
        gtk_container_add(GTK_CONTAINER(m_window), options.content);
    gtk_widget_realize(m_window);
}

GtkLookupOverlay::~GtkLookupOverlay()
{
    stopWaitingForPage();
    stopWatchingPointer();
    m_motion.reset();
    if (m_page)
        m_page->dismantle();
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
}

std::shared_ptr<GtkLookupOverlay> GtkLookupOverlay::withPage(const std::filesystem::path& interfaceFolder,
    std::shared_ptr<const ScreenLayout> screens, std::function<void()> dismiss)
{
    std::unique_ptr<PointerMotion> motion;
    try {
        motion = std::make_unique<X11PointerMotion>();
    } catch (const std::exception&) {
        // Without its own connection the panel closes by Escape and the page only.
    }
    auto overlay = std::make_shared<GtkLookupOverlay>(Options{
        .screens = std::move(screens), .motion = std::move(motion), .dismiss = std::move(dismiss), .drawsLate = true});
    overlay->m_interfaceFolder = interfaceFolder;
    return overlay;
}

void GtkLookupOverlay::makePage()
{
    if (m_page || !m_interfaceFolder)
        return;
    logHop(LogCategory::lookup, "Hop panel page making");
    m_page
        = std::make_unique<WebKitPageHost>(WebKitPageHost::Options{.folder = *m_interfaceFolder, .lookupPanel = true});
    gtk_container_add(GTK_CONTAINER(m_window), m_page->widget());
    gtk_widget_show(m_page->widget());
    if (m_pageMade)
        m_pageMade(*m_page);
}

PageHost* GtkLookupOverlay::page() const noexcept
{
    return m_page.get();
}

void GtkLookupOverlay::pageReady()
{
    logHop(LogCategory::lookup, "Hop panel page ready");
    m_pageReady = true;
}

void GtkLookupOverlay::pagePainted()
{
    // A paint before the page has its state is the empty page's.
    if (m_pageReady && !m_pageDrawn)
        pageDrawn();
}

void GtkLookupOverlay::pageDrawn()
{
    m_pageDrawn = true;
    stopWaitingForPage();
    if (std::exchange(m_mapWhenDrawn, false))
        map();
}

void GtkLookupOverlay::waitForPage()
{
    stopWaitingForPage();
    m_pageWait = g_timeout_add(
        kPageReadyWait,
        +[](gpointer self) -> gboolean {
            auto* overlay = static_cast<GtkLookupOverlay*>(self);
            overlay->m_pageWait = 0;
            if (overlay->m_mapWhenDrawn) {
                overlay->pageDrawn(); // late content beats none
            } else {
                // Staged for a lookup that never showed: no window stays mapped for it.
                overlay->unstage();
                gtk_widget_hide(overlay->m_window);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkLookupOverlay::stopWaitingForPage()
{
    if (m_pageWait)
        g_source_remove(std::exchange(m_pageWait, 0));
}

unsigned long GtkLookupOverlay::xid() const
{
    return xidOf(m_window);
}

bool GtkLookupOverlay::isVisible() const
{
    return (gtk_widget_get_visible(m_window) && !m_staged) || m_mapWhenDrawn;
}

bool GtkLookupOverlay::isKey() const
{
    return gtk_window_is_active(GTK_WINDOW(m_window));
}

void GtkLookupOverlay::setFrame(const Rect& frame, bool display)
{
    makePage();
    m_frame = frame;
    if (m_staged) {
        // The page lays itself out at the size it will be shown at, still off screen.
        const auto offScreen = stagedFrame(m_screens ? m_screens->screens() : std::vector<ScreenArea>{}, frame);
        place(offScreen);
    } else {
        place(frame);
    }
    if (display)
        gtk_widget_queue_draw(m_window);
}

void GtkLookupOverlay::place(const Rect& frame)
{
    const int width = static_cast<int>(std::lround(frame.width));
    const int height = static_cast<int>(std::lround(frame.height));
    gtk_widget_set_size_request(m_window, width, height);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    moveWindowTo(m_window, frame);
}

void GtkLookupOverlay::prewarm()
{
    makePage();
    if (!m_pageDrawn && !gtk_widget_get_visible(m_window))
        stage();
}

void GtkLookupOverlay::stage()
{
    auto* gdkWindow = gtk_widget_get_window(m_window);
    if (!gdkWindow)
        return;
    // Override-redirect: the window manager would place, frame, list or focus a managed
    // window, and might pull it onto a monitor.
    gdk_window_set_override_redirect(gdkWindow, TRUE);
    m_staged = true;
    const auto size
        = m_frame.width > 0 && m_frame.height > 0 ? m_frame : Rect{0, 0, LookupPanelPlacement::width, m_height};
    place(stagedFrame(m_screens ? m_screens->screens() : std::vector<ScreenArea>{}, size));
    gtk_widget_show_all(m_window);
    waitForPage();
}

void GtkLookupOverlay::unstage()
{
    if (!std::exchange(m_staged, false))
        return;
    // Unmapped first: an override-redirect window mapped stays out of the window manager's
    // hands; mapped again it is managed as any other.
    gtk_widget_hide(m_window);
    if (auto* gdkWindow = gtk_widget_get_window(m_window))
        gdk_window_set_override_redirect(gdkWindow, FALSE);
}

void GtkLookupOverlay::showWithoutActivating()
{
    logHop(LogCategory::lookup, m_pageDrawn ? "Hop panel shown" : "Hop panel shown, waiting for the page");
    makePage();
    if (!m_pageDrawn) {
        // A web view that has not drawn its page yet would show an empty panel: it draws
        // off screen, where nobody sees it.
        m_mapWhenDrawn = true;
        if (!m_staged && !gtk_widget_get_visible(m_window))
            stage();
        else
            waitForPage(); // the whole bound from the showing
        return;
    }
    map();
}

void GtkLookupOverlay::map()
{
    unstage();
    if (!gtk_widget_get_visible(m_window)) {
        // Shown without the focus; it accepts focus once mapped ("map-event"), and
        // entering it asks for the focus (pointerMoved). Placed before the mapping, so
        // the window manager sees where it belongs at once.
        gtk_window_set_accept_focus(GTK_WINDOW(m_window), FALSE);
        place(m_frame);
        gtk_widget_show_all(m_window);
        // Mapping may let the window manager place it: put it back where it was asked.
        place(m_frame);
    }
    if (auto* gdkWindow = gtk_widget_get_window(m_window))
        gdk_window_raise(gdkWindow);
}

void GtkLookupOverlay::hide()
{
    m_mapWhenDrawn = false;
    stopWaitingForPage();
    unstage();
    gtk_widget_hide(m_window);
    gtk_window_set_accept_focus(GTK_WINDOW(m_window), FALSE);
}

std::optional<Rect> GtkLookupOverlay::visibleFrame(Point point) const
{
    const auto screens = m_screens ? m_screens->screens() : std::vector<ScreenArea>{};
    return visibleFrameAt(screens, point, m_frame);
}

std::optional<Point> GtkLookupOverlay::pointerLocation() const
{
    return m_screens ? m_screens->pointer() : std::nullopt;
}

void GtkLookupOverlay::startWatchingPointer()
{
    if (m_watching || !m_motion)
        return;
    m_watching = m_motion->start([this] { pointerMoved(); });
}

void GtkLookupOverlay::stopWatchingPointer()
{
    if (!m_motion)
        return;
    m_motion->stop();
    m_watching = false;
}

void GtkLookupOverlay::pointerMoved()
{
    ++m_moves;
    if (!isVisible())
        return;
    const auto pointer = pointerLocation();
    if (!pointer)
        return;
    if (m_frame.contains(*pointer) && gtk_widget_get_visible(m_window) && !m_staged) {
        m_entered = true;
        if (!isKey()) {
            auto* window = GTK_WINDOW(m_window);
            gtk_window_set_accept_focus(window, TRUE);
            auto* gdkWindow = gtk_widget_get_window(m_window);
            // The server's own time, not GDK_CURRENT_TIME: a window manager that keeps
            // focus stealing apart compares it with the user's last action.
            gtk_window_present_with_time(window, gdkWindow ? gdk_x11_get_server_time(gdkWindow) : GDK_CURRENT_TIME);
        }
    }
    if (LookupPanelPlacement::shouldDismiss(m_entered, PointF{pointer->x, pointer->y}, rectF(m_frame)))
        cancel();
}

void GtkLookupOverlay::cancel()
{
    if (m_dismiss) {
        const auto dismiss = m_dismiss; // the model hides the panel, re-entering here
        dismiss();
    }
}

} // namespace velmora

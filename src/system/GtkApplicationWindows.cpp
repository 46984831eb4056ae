/*
 * Lists the process's GTK windows and wraps each in an object that can query, hide or present it.
 * The list is built in two passes: the application's windows in GTK's order, then the remaining
 * top-levels that the application does not know about. It is a snapshot, so windows created later
 * need a new call.
 */
#include "system/GtkApplicationWindows.h"

#include <algorithm>

#include <gtk/gtk.h>

#include "system/GlibPtr.h"
#include "system/WindowPresentation.h"

namespace velmora {

namespace {

// Holds its window with a reference, so a window destroyed meanwhile is still safe to ask.
class GtkTopLevel final : public ApplicationWindow {
public:
    explicit GtkTopLevel(GtkWindow* window) : m_window(GTK_WINDOW(g_object_ref(window))) { }

    [[nodiscard]] std::string role() const override
    {
        // GTK returns null for an unset role, which std::string cannot be built from.
        const char* role = gtk_window_get_role(m_window.get());
        return role ? role : "";
    }
    [[nodiscard]] std::string title() const override
    {
        const char* title = gtk_window_get_title(m_window.get());
        return title ? title : "";
    }
    [[nodiscard]] bool isVisible() const override { return gtk_widget_get_mapped(GTK_WIDGET(m_window.get())); }
    [[nodiscard]] bool isFloatingPanel() const override
    {
        // Either sign is enough: a utility window that accepts focus counts as a panel, and so
        // does a normal window that refuses it. A dialog that accepts focus does not.
        const auto hint = gtk_window_get_type_hint(m_window.get());
        return !gtk_window_get_accept_focus(m_window.get())
            || (hint != GDK_WINDOW_TYPE_HINT_NORMAL && hint != GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    void hide() override { gtk_widget_hide(GTK_WIDGET(m_window.get())); }
    void present() override { presentWithServerTime(m_window.get()); }

private:
    GObjectPtr<GtkWindow> m_window;
};

} // namespace

std::vector<std::shared_ptr<ApplicationWindow>> GtkApplicationWindows::windows()
{
    std::vector<GtkWindow*> ordered;
    if (auto* application = g_application_get_default(); application && GTK_IS_APPLICATION(application)) {
        // This list belongs to GTK and must not be freed, unlike the one from
        // gtk_window_list_toplevels below.
        for (auto* item = gtk_application_get_windows(GTK_APPLICATION(application)); item; item = item->next)
            ordered.push_back(GTK_WINDOW(item->data));
    }
    auto* all = gtk_window_list_toplevels();
    for (auto* item = all; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL
            && std::find(ordered.begin(), ordered.end(), window) == ordered.end())
            ordered.push_back(window);
    }
    // Frees only the list cells; the windows are borrowed until GtkTopLevel takes its reference.
    g_list_free(all);
    std::vector<std::shared_ptr<ApplicationWindow>> windows;
    for (auto* window : ordered)
        windows.push_back(std::make_shared<GtkTopLevel>(window));
    return windows;
}

} // namespace velmora

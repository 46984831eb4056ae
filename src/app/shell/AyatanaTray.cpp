/*
 * Builds one GTK menu up front, with a fixed item for each menu place, and gives it to the app
 * indicator. Later updates only show, hide, relabel or disable those items, and store the action
 * that belongs to each place. A click reads the place number from its item and looks up the action
 * stored there last.
 */
#include "app/shell/AyatanaTray.h"

#include <utility>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace velmora {

AyatanaTray::AyatanaTray(
    const std::string& id, const std::string& appName, const TrayIcon& icon, std::function<void(MenuAction)> onAction)
    : m_onAction(std::move(onAction))
{
    m_menu = gtk_menu_new();
    // A new menu starts with a floating reference; sinking it makes this object an owner, which
    // the destructor's unref gives back.
    g_object_ref_sink(m_menu);
    for (std::size_t place = 0; place < m_items.size(); ++place) {
        GtkWidget* item = static_cast<MenuRowId>(place) == MenuRowId::divider ? gtk_separator_menu_item_new()
                                                                              : gtk_menu_item_new_with_label("");
        // Place 0 is stored as a null pointer, which reads back as 0 in the handler.
        g_object_set_data(G_OBJECT(item), "velmora-place", GSIZE_TO_POINTER(place));
        if (static_cast<MenuRowId>(place) != MenuRowId::divider)
            g_signal_connect(item, "activate", G_CALLBACK(&AyatanaTray::activated), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
        m_items[place] = item;
    }

    m_indicator = app_indicator_new(id.c_str(), icon.name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icon.folder.empty())
        app_indicator_set_icon_theme_path(m_indicator, icon.folder.c_str());
    app_indicator_set_icon_full(m_indicator, icon.name.c_str(), appName.c_str());
    app_indicator_set_title(m_indicator, appName.c_str());
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(
        m_indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&AyatanaTray::connectionChanged), this);
}

AyatanaTray::~AyatanaTray()
{
    // The handlers carry a raw pointer to this object, so they go before the unrefs: another
    // reference could keep the menu or indicator alive longer.
    for (GtkWidget* item : m_items)
        g_signal_handlers_disconnect_by_data(item, this);
    g_signal_handlers_disconnect_by_data(m_indicator, this);
    g_object_unref(m_indicator);
    g_object_unref(m_menu);
}

void AyatanaTray::connectionChanged(AppIndicator*, int, void* data)
{
    auto* self = static_cast<AyatanaTray*>(data);
    // The callback is emptied before it runs, so later connection changes find nothing to call.
    if (auto settled = std::exchange(self->m_settled, nullptr))
        settled();
}

void AyatanaTray::show(const std::vector<MenuRow>& rows)
{
    std::array<const MenuRow*, 7> shown{};
    // Rows are placed by id, so their order does not matter, and the last of two equal ids wins.
    for (const auto& row : rows)
        shown[static_cast<std::size_t>(row.id)] = &row;
    for (std::size_t place = 0; place < m_items.size(); ++place) {
        GtkWidget* item = m_items[place];
        const MenuRow* row = shown[place];
        gtk_widget_set_visible(item, row != nullptr);
        if (!row)
            continue;
        m_actions[place] = row->action;
        if (row->kind != MenuRowKind::divider) {
            // Only the text changes when the same title comes again: dbusmenu sends no update.
            if (gtk_menu_item_get_label(GTK_MENU_ITEM(item)) != row->title)
                gtk_menu_item_set_label(GTK_MENU_ITEM(item), row->title.c_str());
            gtk_widget_set_sensitive(item, row->enabled);
        }
    }
}

void AyatanaTray::activated(GtkWidget* item, void* data)
{
    auto* self = static_cast<AyatanaTray*>(data);
    const auto place = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "velmora-place"));
    if (place < self->m_actions.size() && self->m_onAction)
        self->m_onAction(self->m_actions[place]);
}

} // namespace velmora

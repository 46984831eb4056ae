#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/MenuBarModel.h"
#include "app/shell/TrayIcon.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace velmora {

// The tray item: an Ayatana AppIndicator (a StatusNotifierItem with its menu exported over
// dbusmenu) whose GtkMenu holds one item per menu place, updated in place from the rows.
// Without a StatusNotifier host on the session bus Ayatana falls back as it can (an icon in
// an old-style tray) or shows nothing. UI thread, after gtk_init.
class AyatanaTray {
public:
    AyatanaTray(const std::string& id, const std::string& appName, const TrayIcon& icon,
        std::function<void(MenuAction)> onAction);
    ~AyatanaTray();
    AyatanaTray(const AyatanaTray&) = delete;
    AyatanaTray& operator=(const AyatanaTray&) = delete;

    // Shows exactly these rows, with their titles and enablement.
    void show(const std::vector<MenuRow>& rows);

    // Called once, the first time the item's connection to the desktop's tray host is
    // settled (registered, or refused for want of a host); never when no answer comes.
    void onConnectionSettled(std::function<void()> settled) { m_settled = std::move(settled); }

private:
    static void activated(GtkWidget* item, void* self);
    static void connectionChanged(AppIndicator* indicator, int connected, void* self);

    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    std::array<GtkWidget*, 7> m_items{};
    std::array<MenuAction, 7> m_actions{};
    std::function<void(MenuAction)> m_onAction;
    std::function<void()> m_settled;
};

} // namespace velmora

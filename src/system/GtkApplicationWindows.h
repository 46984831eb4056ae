#pragma once

#include "system/ApplicationWindows.h"

namespace velmora {

// This process's GTK top-level windows (override-redirect popups left out), the
// application's own most recently focused first. UI thread, after gtk_init.
class GtkApplicationWindows final : public ApplicationWindows {
public:
    [[nodiscard]] std::vector<std::shared_ptr<ApplicationWindow>> windows() override;
    // An X application comes forward through a window it presents; nothing more to do.
    void bringToFront() override { }
};

} // namespace velmora

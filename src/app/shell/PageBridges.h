#pragma once

#include <memory>

#include "app/bridge/Coordinator.h"

namespace velmora {

// The bridges of the application's two pages: the main window's (while that window
// exists) and the lookup panel's (once the panel made its page). What concerns every page,
// such as the application becoming active, goes through here so that neither page is left
// out. UI thread.
struct PageBridges {
    std::shared_ptr<ApprovedInterface::Coordinator> main;
    std::shared_ptr<ApprovedInterface::Coordinator> panel;

    // Each page gets the state at once, as both may show something that changed while the
    // user was in another application.
    void becameActive() const;
    // Ends both bridges: nothing pushes or arrives afterwards.
    void dismantle() const;
};

} // namespace velmora

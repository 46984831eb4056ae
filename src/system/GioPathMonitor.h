#pragma once

#include <memory>

#include "system/PathMonitor.h"

namespace velmora {

// PathMonitor on GIO's GNetworkMonitor. "Satisfied" is GIO's network-available: the
// system has a default route for IPv4 or IPv6. The monitor runs its own thread with its
// own main context, the counterpart of a dedicated dispatch queue, so it reports with or
// without the application's main loop.
//
// GIO keeps one default monitor per process and emits its signals in the main context
// that was current where it was first asked for. Starting this monitor early at launch
// makes that its own thread; when something else asked first, the reports arrive on that
// context's thread instead, which is as good: the handler only stores a flag under a lock.
// For the same reason the process keeps one GioPathMonitor: a second one, made after the
// first was destroyed, reports the path at start but hears no change.
class GioPathMonitor final : public PathMonitor {
public:
    GioPathMonitor();
    ~GioPathMonitor() override; // stops the thread; no report runs after it returns
    GioPathMonitor(const GioPathMonitor&) = delete;
    GioPathMonitor& operator=(const GioPathMonitor&) = delete;

    void start(Handler onPathUpdate) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Starts the process's monitor feeding NetworkReachability::shared(). The application
// calls it while it is built at launch; later calls do nothing; the monitor is never
// stopped.
void startSharedNetworkReachability();

} // namespace velmora

#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
//
// Given the service's host, "satisfied" is whether that host can be reached
// (g_network_monitor_can_reach, which may resolve the name on the monitor's thread); a
// loopback host (a local stand-in) is always reachable, with or without a network.
class GioPathMonitor final : public PathMonitor {
public:
    explicit GioPathMonitor(std::string host = {}, std::uint16_t port = 443);
    ~GioPathMonitor() override; // stops the thread; no report runs after it returns
    GioPathMonitor(const GioPathMonitor&) = delete;
    GioPathMonitor& operator=(const GioPathMonitor&) = delete;

    void start(Handler onPathUpdate) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Whether `host` names this computer ("localhost", 127.0.0.0/8, ::1).
[[nodiscard]] bool isLoopbackHost(const std::string& host);

// Starts the process's monitor feeding NetworkReachability::shared(), for the service at
// `host` and `port`. The application calls it while it is built at launch; later calls do
// nothing; the monitor is never stopped.
void startSharedNetworkReachability(const std::string& host, std::uint16_t port);

} // namespace velmora

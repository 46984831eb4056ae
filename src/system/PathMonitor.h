#pragma once

#include <functional>
#include <memory>

#include "service/NetworkReachability.h"

namespace velmora {

// The desktop's network path monitor: whether the computer has a usable path to the
// network, reported once soon after start and again on every change.
class PathMonitor {
public:
    using Handler = std::function<void(PathStatus)>;

    virtual ~PathMonitor() = default;

    // Starts reporting to `onPathUpdate`, on the monitor's own thread. Called once.
    virtual void start(Handler onPathUpdate) = 0;
};

// Feeds every report of `monitor` into `reachability`, which it holds weakly.
inline void followPaths(PathMonitor& monitor, const std::shared_ptr<NetworkReachability>& reachability)
{
    monitor.start(NetworkReachability::updater(reachability));
}

} // namespace velmora

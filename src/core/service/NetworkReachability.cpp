/*
 * Keeps one online flag behind a mutex: the monitor's callback writes it through pathUpdated and
 * online() reads it, with no signal sent when it changes.
 */
#include "service/NetworkReachability.h"

namespace velmora {

const std::shared_ptr<NetworkReachability>& NetworkReachability::shared()
{
    static const std::shared_ptr<NetworkReachability> instance = make();
    return instance;
}

std::shared_ptr<NetworkReachability> NetworkReachability::make()
{
    // std::make_shared cannot reach the private constructor, so the object is created with new
    // inside the class.
    return std::shared_ptr<NetworkReachability>{new NetworkReachability};
}

bool NetworkReachability::online() const
{
    const std::lock_guard lock{m_lock};
    return m_satisfied;
}

std::function<void(PathStatus)> NetworkReachability::updater(const std::shared_ptr<NetworkReachability>& reachability)
{
    // Locking the weak pointer keeps the instance alive during the update; a report that arrives
    // after the instance is gone is dropped.
    return [weak = std::weak_ptr{reachability}](PathStatus status) {
        if (const auto target = weak.lock())
            target->pathUpdated(status);
    };
}

void NetworkReachability::pathUpdated(PathStatus status)
{
    const std::lock_guard lock{m_lock};
    m_satisfied = status == PathStatus::satisfied;
}

} // namespace velmora

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace velmora {

// What the network path monitor last reported: a usable path to the network, or none.
enum class PathStatus { satisfied, unsatisfied };

// The process-wide online flag. The desktop's network monitor (PathMonitor in the system
// layer) feeds it; the start checks read it before they send anything. Until the first
// report the computer counts as online. Reading it is cheap and safe from any thread.
class NetworkReachability {
public:
    static constexpr std::string_view offlineNotice = "没有连接网络。请连上 Wi-Fi 或其他网络后再试，这次没有占用额度。";

    // The one instance of the process, made on first use and never released. The
    // application starts the monitor that feeds it at launch.
    [[nodiscard]] static const std::shared_ptr<NetworkReachability>& shared();

    // An instance of its own, for tests.
    [[nodiscard]] static std::shared_ptr<NetworkReachability> make();

    [[nodiscard]] bool online() const;

    // The monitor's update callback. It holds the instance weakly, so a monitor never keeps
    // it alive, and does nothing else: readers see the new value at their next read.
    [[nodiscard]] static std::function<void(PathStatus)> updater(
        const std::shared_ptr<NetworkReachability>& reachability);

    void pathUpdated(PathStatus status);

private:
    NetworkReachability() = default;

    mutable std::mutex m_lock;
    bool m_satisfied = true;
};

} // namespace velmora

#include "system/GioPathMonitor.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(GioPathMonitorTest, ReportsThePathAtStartOnItsOwnThreadAndStopsCleanly)
{
    std::promise<std::pair<PathStatus, std::thread::id>> first;
    auto reported = first.get_future();
    std::mutex mutex;
    bool delivered = false;
    {
        GioPathMonitor monitor;
        monitor.start([&](PathStatus status) {
            const std::lock_guard lock{mutex};
            if (!std::exchange(delivered, true))
                first.set_value({status, std::this_thread::get_id()});
        });
        ASSERT_EQ(reported.wait_for(20s), std::future_status::ready);
        const auto [status, thread] = reported.get();
        EXPECT_NE(thread, std::this_thread::get_id());
        // What GIO itself says about this machine right now.
        const bool available = g_network_monitor_get_network_available(g_network_monitor_get_default());
        EXPECT_EQ(status, available ? PathStatus::satisfied : PathStatus::unsatisfied);
    } // the destructor stops the thread: no report may come after this
    const std::lock_guard lock{mutex};
    EXPECT_TRUE(delivered);
}

TEST(GioPathMonitorTest, StartsTwiceOnlyOnce)
{
    GioPathMonitor monitor;
    monitor.start([](PathStatus) {});
    EXPECT_THROW(monitor.start([](PathStatus) {}), std::logic_error);
}

} // namespace
} // namespace velmora

#include "system/GioPathMonitor.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// The first report of a monitor for the service at `host`.
PathStatus firstReport(const std::string& host)
{
    std::promise<PathStatus> first;
    auto reported = first.get_future();
    std::mutex mutex;
    bool delivered = false;
    GioPathMonitor monitor{host, 443};
    monitor.start([&](PathStatus status) {
        const std::lock_guard lock{mutex};
        if (!std::exchange(delivered, true))
            first.set_value(status);
    });
    EXPECT_EQ(reported.wait_for(20s), std::future_status::ready);
    return reported.get();
}

// A local stand-in answers on loopback whether or not the computer has a network: run in a
// network namespace of its own (loopback only, no route), only a loopback service is
// reachable.
TEST(GioPathMonitorTest, ALoopbackServiceIsReachableWithoutAnyNetwork)
{
    if (std::getenv("VELMORA_IN_EMPTY_NETWORK") == nullptr) {
        if (std::system("unshare -n true 2>/dev/null") != 0)
            GTEST_SKIP() << "no network namespace can be made here";
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const auto command = "VELMORA_IN_EMPTY_NETWORK=1 unshare -n '" + self
            + "' --gtest_filter=GioPathMonitorTest.ALoopbackServiceIsReachableWithoutAnyNetwork";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return;
    }
    ASSERT_FALSE(g_network_monitor_get_network_available(g_network_monitor_get_default()));
    const struct {
        const char* host;
        PathStatus status;
    } cases[] = {
        {"127.0.0.1", PathStatus::satisfied}, {"localhost", PathStatus::satisfied}, {"[::1]", PathStatus::satisfied},
        {"api.example.com", PathStatus::unsatisfied},
        {"", PathStatus::unsatisfied}, // no host: whether any network is there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(firstReport(c.host), c.status);
    }
}

TEST(GioPathMonitorTest, StartsTwiceOnlyOnce)
{
    GioPathMonitor monitor;
    monitor.start([](PathStatus) {});
    EXPECT_THROW(monitor.start([](PathStatus) {}), std::logic_error);
}

} // namespace
} // namespace velmora

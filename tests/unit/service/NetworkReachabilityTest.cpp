/*
 * Checks that the online flag starts as true and then follows the reports of a path monitor.
 * followPaths joins the two and starts the monitor; the fake monitor lets a test send reports by
 * hand.
 */
#include "service/NetworkReachability.h"

#include <gtest/gtest.h>

#include "support/FakePathMonitor.h"

namespace velmora {
namespace {

TEST(NetworkReachabilityTest, OnlineUntilAPathReportSaysOtherwise)
{
    const auto reachability = NetworkReachability::make();
    FakePathMonitor monitor;
    followPaths(monitor, reachability);
    EXPECT_TRUE(monitor.isStarted());
    EXPECT_TRUE(reachability->online());

    monitor.report(PathStatus::unsatisfied);
    EXPECT_FALSE(reachability->online());
    monitor.report(PathStatus::unsatisfied);
    EXPECT_FALSE(reachability->online());
    monitor.report(PathStatus::satisfied);
    EXPECT_TRUE(reachability->online());
}

TEST(NetworkReachabilityTest, TheMonitorHoldsItWeakly)
{
    // Declared outside the block so that it outlives the reachability object. If the monitor held
    // a strong pointer, weak would not expire at the end of the block.
    FakePathMonitor monitor;
    std::weak_ptr<NetworkReachability> weak;
    {
        const auto reachability = NetworkReachability::make();
        weak = reachability;
        followPaths(monitor, reachability);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_NO_THROW(monitor.report(PathStatus::unsatisfied)); // a report for nobody
}

TEST(NetworkReachabilityTest, TheSharedInstanceIsOneAndStartsOnline)
{
    // Compares the pointers, so both calls must return the same object and not merely equal ones.
    EXPECT_EQ(NetworkReachability::shared(), NetworkReachability::shared());
    EXPECT_TRUE(NetworkReachability::shared()->online());
}

} // namespace
} // namespace velmora

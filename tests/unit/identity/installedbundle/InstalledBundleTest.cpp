#include <gtest/gtest.h>

#include "identity/ApplicationIdentity.h"

namespace velmora {
namespace {

// Installs an unknown build before any value is computed: every once-value must then fall
// back to the online channel, and a non-string version must read as "0".
class UnknownBuild final : public ::testing::Environment {
public:
    void SetUp() override
    {
        ApplicationIdentity::installBundleForTesting(BundleInfo{
            .identifier = "com.example.unknown",
            .info = {{"version", 12}, {"VelmoraServiceEndpoint", "https://svc.example.com"}},
        });
    }
};

const auto* const kUnknownBuild = ::testing::AddGlobalTestEnvironment(new UnknownBuild);

TEST(InstalledBundleTest, UnknownIdentifierRunsAsOnlineWithFallbacks)
{
    EXPECT_EQ(ApplicationIdentity::channel(), PackageChannel::online);
    EXPECT_EQ(ApplicationIdentity::bundleID(), kOnlineBundleID);
    EXPECT_EQ(ApplicationIdentity::appName(), "墨川 随心落笔");
    EXPECT_EQ(ApplicationIdentity::dataDirectory(), "VelmoraConsumerDev");
    EXPECT_EQ(ApplicationIdentity::runningBundleID(), "com.example.unknown");
    EXPECT_EQ(ApplicationIdentity::version(), "0");
    EXPECT_EQ(ApplicationIdentity::serviceEndpoint().buffer(), "https://svc.example.com");
}

} // namespace
} // namespace velmora

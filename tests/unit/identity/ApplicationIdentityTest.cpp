#include "identity/ApplicationIdentity.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/BuildIdentity.h"
#include "support/Files.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

TEST(PackageChannelTest, OnlyTheExactLocalTestIdentifierIsLocalTest)
{
    EXPECT_EQ(channelFor(kLocalTestBundleID), PackageChannel::localTest);
    EXPECT_EQ(channelFor(kOnlineBundleID), PackageChannel::online);
    EXPECT_EQ(channelFor(std::nullopt), PackageChannel::online);
    EXPECT_EQ(channelFor("app.velmora.consumer.LocalTest"), PackageChannel::online);
    EXPECT_EQ(channelFor("something.else"), PackageChannel::online);
    EXPECT_NE(kOnlineBundleID, kLocalTestBundleID);
}

TEST(PackageChannelTest, PerChannelValues)
{
    EXPECT_EQ(appName(PackageChannel::online), "墨川 随心落笔");
    EXPECT_EQ(appName(PackageChannel::localTest), "墨川本地测试版");
    EXPECT_EQ(dataDirectory(PackageChannel::online), "VelmoraConsumerDev");
    EXPECT_EQ(dataDirectory(PackageChannel::localTest), "VelmoraConsumerLocalTest");
    EXPECT_EQ(bundleID(channelFor(std::nullopt)), kOnlineBundleID);
}

TEST(ApplicationIdentityTest, EndpointRule)
{
    using std::nullopt;
    const std::optional<std::string> goodLocal{"http://127.0.0.1:5000"};
    const std::optional<std::string> goodProduction{"https://api.example.com"};
    const std::string fallback = "http://127.0.0.1:4317";
    const struct {
        const char* why;
        std::optional<std::string> local;
        std::optional<std::string> production;
        std::string expected;
    } cases[] = {
        {"both acceptable: local wins", goodLocal, goodProduction, "http://127.0.0.1:5000"},
        {"no keys", nullopt, nullopt, fallback},
        {"production alone", nullopt, goodProduction, "https://api.example.com"},
        {"local port 1024", "http://127.0.0.1:1024", nullopt, "http://127.0.0.1:1024"},
        {"local port 65535", "http://127.0.0.1:65535", nullopt, "http://127.0.0.1:65535"},
        {"local port 1023", "http://127.0.0.1:1023", goodProduction, "https://api.example.com"},
        {"local port 65536", "http://127.0.0.1:65536", goodProduction, "https://api.example.com"},
        {"local without port", "http://127.0.0.1", goodProduction, "https://api.example.com"},
        {"local with empty port", "http://127.0.0.1:", goodProduction, "https://api.example.com"},
        {"local named loopback", "http://localhost:5000", goodProduction, "https://api.example.com"},
        {"local other address", "http://127.0.0.2:5000", goodProduction, "https://api.example.com"},
        {"local path slash", "http://127.0.0.1:5000/", goodProduction, "https://api.example.com"},
        {"local longer path", "http://127.0.0.1:5000/v1", goodProduction, "https://api.example.com"},
        {"local query", "http://127.0.0.1:5000?x=1", goodProduction, "https://api.example.com"},
        {"local empty query", "http://127.0.0.1:5000?", goodProduction, "https://api.example.com"},
        {"local fragment", "http://127.0.0.1:5000#f", goodProduction, "https://api.example.com"},
        {"local user", "http://me@127.0.0.1:5000", goodProduction, "https://api.example.com"},
        {"local https", "https://127.0.0.1:5000", goodProduction, "https://api.example.com"},
        {"local upper-case scheme", "HTTP://127.0.0.1:5000", goodProduction, "https://api.example.com"},
        {"local not a URL", "::::", goodProduction, "https://api.example.com"},
        {"production with port", nullopt, "https://api.example.com:443", fallback},
        {"production trailing slash", nullopt, "https://api.example.com/", fallback},
        {"production http", nullopt, "http://api.example.com", fallback},
        {"production user", nullopt, "https://u:p@api.example.com", fallback},
        {"production fragment", nullopt, "https://api.example.com#x", fallback},
        {"production query", nullopt, "https://api.example.com?x", fallback},
        {"production empty host", nullopt, "https://", fallback},
        {"production without authority", nullopt, "https:api.example.com", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ApplicationIdentity::endpoint(c.local, c.production).buffer(), c.expected);
    }
}

TEST(ApplicationIdentityTest, AccountKeyIsLowerCaseSha256OfUtf8)
{
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"http://127.0.0.1:4317", nullptr},
        {"账号", nullptr},
    };
    for (const auto& c : cases) {
        const auto key = ApplicationIdentity::accountKey(c.text);
        EXPECT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        if (c.key) {
            EXPECT_EQ(key, c.key);
        }
    }
    EXPECT_NE(ApplicationIdentity::accountKey("a"), ApplicationIdentity::accountKey("A"));
}

TEST(ApplicationIdentityTest, OnceValuesAreConsistentAcrossThreads)
{
    // This test binary runs as the build it was configured for; the values are computed
    // once even when many threads ask first.
    std::vector<std::thread> threads;
    std::vector<const std::string*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ApplicationIdentity::secretItemService(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* value : seen)
        EXPECT_EQ(value, seen.front());

    const auto channel = channelFor(std::string_view{build::kRunningBundleID});
    EXPECT_EQ(ApplicationIdentity::channel(), channel);
    EXPECT_EQ(ApplicationIdentity::bundleID(), bundleID(channel));
    EXPECT_EQ(ApplicationIdentity::secretItemService(), std::string{bundleID(channel)} + ".session");
    EXPECT_EQ(ApplicationIdentity::dataDirectory(), dataDirectory(channel));
    EXPECT_EQ(ApplicationIdentity::minimumOS(), "13.0");
}

TEST(ApplicationIdentityTest, InstalledInfoIsReadFromNextToTheExecutable)
{
    const auto bundle = ApplicationIdentity::loadInstalledBundle();
    EXPECT_EQ(bundle.identifier, build::kRunningBundleID);
    // The build installs Info.json into the tests' bin folder.
    ASSERT_TRUE(bundle.info.contains("version"));
    EXPECT_EQ(ApplicationIdentity::version(), bundle.info["version"].get<std::string>());
}

} // namespace
} // namespace velmora

#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// The build channel: the product build talking to the production service, or the
// local-test build talking to a service on the loopback address.
enum class PackageChannel { online, localTest };

inline constexpr std::string_view kOnlineBundleID = "app.velmora.consumer";
inline constexpr std::string_view kLocalTestBundleID = "app.velmora.consumer.localtest";

// localTest only for exactly the local-test identifier; online for any other or none.
[[nodiscard]] constexpr PackageChannel channelFor(std::optional<std::string_view> bundleID) noexcept
{
    return bundleID && *bundleID == kLocalTestBundleID ? PackageChannel::localTest : PackageChannel::online;
}

[[nodiscard]] constexpr std::string_view bundleID(PackageChannel channel) noexcept
{
    return channel == PackageChannel::localTest ? kLocalTestBundleID : kOnlineBundleID;
}

[[nodiscard]] constexpr std::string_view appName(PackageChannel channel) noexcept
{
    return channel == PackageChannel::localTest ? "墨川本地测试版" : "墨川 随心落笔";
}

// The folder name under the data, configuration and cache folders. The product build's
// name ends in "Dev" for historical reasons; stored data depends on it, so it stays.
[[nodiscard]] constexpr std::string_view dataDirectory(PackageChannel channel) noexcept
{
    return channel == PackageChannel::localTest ? "VelmoraConsumerLocalTest" : "VelmoraConsumerDev";
}

} // namespace velmora

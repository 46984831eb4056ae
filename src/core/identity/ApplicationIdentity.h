#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "identity/PackageChannel.h"

namespace velmora {

// What a build carries about itself: its identifier (stamped at build time) and the
// values of the Info.json installed next to the executable.
struct BundleInfo {
    std::optional<std::string> identifier;
    nlohmann::json info = nlohmann::json::object();
};

// Process-wide values derived once from the running build. Each is computed on first
// use, exactly once even when several threads ask at the same time, and never changes.
namespace ApplicationIdentity {

[[nodiscard]] PackageChannel channel();
// The channel's identifier, not necessarily the running build's own.
[[nodiscard]] const std::string& bundleID();
[[nodiscard]] const std::string& appName();
[[nodiscard]] const std::string& secretItemService(); // bundleID + ".session"
[[nodiscard]] const std::string& dataDirectory();
[[nodiscard]] const boost::urls::url& serviceEndpoint();
// The running build's own identifier (absent when it has none).
[[nodiscard]] const std::optional<std::string>& runningBundleID();
// "version" when it is a string, else "0"; read on every call.
[[nodiscard]] std::string version();
// "build" (the build number as text) when it is a string; read on every call.
[[nodiscard]] std::optional<std::string> buildNumber();
[[nodiscard]] std::string_view minimumOS();
// The running build's Info.json values (an empty object when it has none).
[[nodiscard]] const nlohmann::json& info();

// The endpoint rule: an acceptable local-test URL wins, then an acceptable production
// URL, else http://127.0.0.1:4317. Never fails.
[[nodiscard]] boost::urls::url endpoint(
    const std::optional<std::string>& localTest, const std::optional<std::string>& production);

// Lower-case hexadecimal SHA-256 of the string's UTF-8 bytes; used where an account or
// an endpoint becomes a file name or a secret item's account.
[[nodiscard]] std::string accountKey(std::string_view text);

// Reads the stamped identifier and <executable folder>/Info.json (missing or broken
// file: no values).
[[nodiscard]] BundleInfo loadInstalledBundle();

// Makes `bundle` the running build for this process. Must come before the first use of
// any value above; tests call it from main or a global environment.
void installBundleForTesting(BundleInfo bundle);

} // namespace ApplicationIdentity

} // namespace velmora

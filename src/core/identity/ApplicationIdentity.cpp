/*
 * Works out which build is running and derives its channel, names, folders and service endpoint.
 * Everything starts from one bundle, either injected or loaded from disk, which is fixed the first
 * time a value needs it. The channel follows from the bundle's identifier and the names follow
 * from the channel, while the endpoint and version come from the bundle's info values. An injected
 * bundle must therefore be installed before any of these is read.
 */
#include "identity/ApplicationIdentity.h"

#include <mutex>

#include <boost/url/parse.hpp>

#include "support/BuildIdentity.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "support/JsonFields.h"

namespace velmora::ApplicationIdentity {

namespace {

constexpr auto kFallbackEndpoint = "http://127.0.0.1:4317";

// A function-local static is built on first call, so it is ready even when another static's
// initialisation needs it.
std::mutex& overrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<BundleInfo>& bundleOverride()
{
    static std::optional<BundleInfo> bundle;
    return bundle;
}

// Copies the injected bundle once, so an override installed after the first call has no effect.
// The returned reference stays valid for later callers.
const BundleInfo& bundle()
{
    static const BundleInfo loaded = [] {
        const std::lock_guard lock{overrideMutex()};
        if (auto& injected = bundleOverride())
            return *injected;
        return loadInstalledBundle();
    }();
    return loaded;
}

// A value of another JSON type counts as missing, so a numeric build number gives nothing.
std::optional<std::string> infoString(const char* key)
{
    const auto& info = bundle().info;
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

bool hasNoExtras(boost::urls::url_view url)
{
    // Even a lone trailing slash is a path and fails this test.
    return url.encoded_path().empty() && !url.has_userinfo() && !url.has_query() && !url.has_fragment();
}

bool isAcceptableLocalTest(boost::urls::url_view url)
{
    if (url.scheme() != "http" || url.encoded_host() != "127.0.0.1" || !url.has_port() || !hasNoExtras(url))
        return false;
    // port_number() is 0 for an empty port or one beyond 65535.
    const auto port = url.port_number();
    // Comparing the text with the number refuses other spellings: "04317" does not equal "4317".
    // Port 80 fails the lower bound.
    return port >= 1024 && url.port() == std::to_string(port);
}

bool isAcceptableProduction(boost::urls::url_view url)
{
    // Any written port is refused, even the default 443.
    return url.scheme() == "https" && url.has_authority() && !url.encoded_host().empty() && !url.has_port()
        && hasNoExtras(url);
}

} // namespace

BundleInfo loadInstalledBundle()
{
    // Set before the file is read, so a broken Info.json loses only the info values and the
    // channel stays right.
    BundleInfo loaded{.identifier = std::string{build::kRunningBundleID}};
    try {
        if (const auto text = readFileIfExists(executableDirectory() / "Info.json")) {
            auto parsed = parseJson(*text);
            if (parsed.is_object())
                loaded.info = std::move(parsed);
        }
    } catch (const std::exception&) {
        // A damaged Info.json reads as one without values: the safe defaults apply.
    }
    return loaded;
}

void installBundleForTesting(BundleInfo installed)
{
    const std::lock_guard lock{overrideMutex()};
    bundleOverride() = std::move(installed);
}

// An absent identifier is passed on as absent, which channelFor maps to the online channel.
PackageChannel channel()
{
    static const PackageChannel value = [] {
        const auto& identifier = bundle().identifier;
        return channelFor(identifier ? std::optional<std::string_view>{*identifier} : std::nullopt);
    }();
    return value;
}

const std::string& bundleID()
{
    static const std::string value{velmora::bundleID(channel())};
    return value;
}

const std::string& appName()
{
    static const std::string value{velmora::appName(channel())};
    return value;
}

const std::string& secretItemService()
{
    static const std::string value = bundleID() + ".session";
    return value;
}

const std::string& dataDirectory()
{
    static const std::string value{velmora::dataDirectory(channel())};
    return value;
}

const boost::urls::url& serviceEndpoint()
{
    static const boost::urls::url value
        = endpoint(infoString("VelmoraLocalTestEndpoint"), infoString("VelmoraServiceEndpoint"));
    return value;
}

const std::optional<std::string>& runningBundleID()
{
    return bundle().identifier;
}

std::string version()
{
    return infoString("version").value_or("0");
}

std::optional<std::string> buildNumber()
{
    return infoString("build");
}

const nlohmann::json& info()
{
    return bundle().info;
}

std::string_view minimumOS()
{
    return "13.0";
}

boost::urls::url endpoint(const std::optional<std::string>& localTest, const std::optional<std::string>& production)
{
    if (localTest) {
        // An unacceptable local-test URL is not an error; the production URL is tried next. The
        // parse result is tested before it is read.
        if (const auto parsed = boost::urls::parse_uri(*localTest); parsed && isAcceptableLocalTest(*parsed))
            return boost::urls::url{*parsed};
    }
    if (production) {
        if (const auto parsed = boost::urls::parse_uri(*production); parsed && isAcceptableProduction(*parsed))
            return boost::urls::url{*parsed};
    }
    return boost::urls::url{kFallbackEndpoint};
}

std::string accountKey(std::string_view text)
{
    return sha256Hex(text);
}

} // namespace velmora::ApplicationIdentity

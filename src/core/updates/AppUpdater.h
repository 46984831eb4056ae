#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "identity/PackageChannel.h"
#include "runtime/Asio.h"
#include "updates/PackageArchive.h"
#include "updates/PackageSignature.h"

namespace velmora {

class PackageDownloader;

// Replaces the running application with a newer signed package: downloads it into a
// private working folder, checks its digest, its signature, its identifier, build and
// channel and every file of its payload, installs it into the per-user install root with
// the journalled swap, starts the new copy and ends this one. Every failure leaves the
// running version in place and ends in one of three messages. Lives on the UI executor;
// the file work runs on the blocking executor and the download on its own.
class AppUpdater {
public:
    struct Stage {
        enum class Kind { downloading, checking, installing, failed };
        Kind kind = Kind::downloading;
        std::string message = {}; // failed only: the user's message
        bool operator==(const Stage&) const = default;
    };

    // `swapPending`: the new version is installed but becomes current only at the next
    // start; `relaunch`: it is current but could not be started.
    enum class Failure { download, fingerprint, noApp, notNewer, signature, install, swapPending, relaunch };

    // What the updater needs to know about this build and this user.
    struct Settings {
        PackageChannel channel = PackageChannel::online;
        std::string bundleIdentifier = {};
        std::int64_t runningBuild = 0;
        std::filesystem::path installRoot = {};
        std::filesystem::path cacheHome = {}; // where the working folder goes
        std::filesystem::path runningExecutable = {}; // symlinks resolved
        std::string downloadHost = {}; // online packages come from this host only
        std::uint64_t downloadLimit = 0;
        PackageLimits limits = {};
        std::optional<PackagePublicKey> publicKey = {}; // none: every package is refused
    };

    // This build's settings: its identity and build number, $XDG_DATA_HOME and
    // $XDG_CACHE_HOME, /proc/self/exe and the build's key, host and download limit.
    [[nodiscard]] static Settings settingsOfThisBuild();

    // `relaunch` starts the given program once this process has ended and answers whether
    // that start was handed over; `terminate` asks the application to quit, called only
    // after a relaunch that was.
    AppUpdater(asio::any_io_executor blocking, PackageDownloader& downloader, Settings settings,
        std::function<bool(const std::filesystem::path&)> relaunch, std::function<void()> terminate);

    // Progress and failure reports, on the UI executor.
    std::function<void(const Stage&)> onStage;

    [[nodiscard]] bool running() const noexcept { return m_running; }
    [[nodiscard]] const Settings& settings() const noexcept { return m_settings; }

    // Only a copy started through the install root's "current" can replace itself; a copy
    // run from an unpacked download or a build tree cannot, and is offered nothing.
    [[nodiscard]] bool canInstall() const;

    // Installs the package at `url` whose SHA-256 is `sha256` (either case). Ignored while
    // an installation runs. Never throws but Cancelled; reports through `onStage`.
    [[nodiscard]] Awaitable<void> install(boost::urls::url url, std::string sha256);

    // Whether a package URL may be used on a channel: the extension exactly "vpkg"; the
    // local-test channel wants http on exactly 127.0.0.1, the online one https on
    // `downloadHost` below "/download/".
    [[nodiscard]] static bool acceptable(
        boost::urls::url_view url, PackageChannel channel, std::string_view downloadHost);
    // Lower-case hexadecimal SHA-256 of a file. Throws FileError.
    [[nodiscard]] static std::string fingerprint(const std::filesystem::path& file);
    [[nodiscard]] static std::string_view messageFor(Failure failure) noexcept;

    // A build number as the Info.json carries it: an optional sign, then decimal digits.
    // Anything else (missing, empty, "1.2", out of range) reads as the largest number, so
    // nothing is ever newer than it.
    [[nodiscard]] static std::int64_t parseBuildNumber(const std::optional<std::string>& text) noexcept;

private:
    Awaitable<void> perform(boost::urls::url url, std::string sha256);
    Awaitable<void> steps(boost::urls::url url, std::string sha256, std::filesystem::path work);
    void report(Stage stage) const;

    asio::any_io_executor m_blocking;
    PackageDownloader& m_downloader;
    Settings m_settings;
    std::function<bool(const std::filesystem::path&)> m_relaunch;
    std::function<void()> m_terminate;
    bool m_running = false;
};

} // namespace velmora

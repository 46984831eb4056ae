/*
 * Carries an update from a URL and a SHA-256 to a running new version. install admits one run at a
 * time and turns its outcome into a failed stage or a Cancelled exception; perform checks the
 * request and owns a private working folder; steps downloads, compares the hash, extracts,
 * installs and relaunches, in that order. File work goes to the m_blocking executor in lambdas
 * that hold copies of what they need. Expected failures travel between these layers as
 * UpdateFailure, and progress goes out through onStage.
 */
#include "updates/AppUpdater.h"

#include <cerrno>
#include <charconv>
#include <exception>
#include <limits>

#include <boost/asio/this_coro.hpp>
#include <sys/stat.h>

#include "identity/ApplicationIdentity.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "updates/InstallRoot.h"
#include "updates/PackageDownloader.h"
#include "updates/TreeFiles.h"
#include "updates/UpdateSettings.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr auto kPackageFile = "update.vpkg";
constexpr auto kPayloadFolderName = "payload";

// Carries the failure kind up to install, which picks the user's text with messageFor; the what()
// text is not shown.
class UpdateFailure final : public std::exception {
public:
    explicit UpdateFailure(AppUpdater::Failure failure) : failure(failure) { }
    [[nodiscard]] const char* what() const noexcept override { return "update failed"; }
    AppUpdater::Failure failure;
};

AppUpdater::Failure failureOf(PackageError::Kind kind)
{
    switch (kind) {
    case PackageError::Kind::noApp:
        return AppUpdater::Failure::noApp;
    case PackageError::Kind::notNewer:
        return AppUpdater::Failure::notNewer;
    case PackageError::Kind::signature:
        return AppUpdater::Failure::signature;
    // A disk error during extraction says nothing about the package, so it is reported as a failed
    // installation and not as a failed check.
    case PackageError::Kind::io:
        return AppUpdater::Failure::install;
    }
    return AppUpdater::Failure::install;
}

// Changes ASCII letters only, whatever the locale, which is enough for hex digits.
std::string lowerCase(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

AppUpdater::Settings AppUpdater::settingsOfThisBuild()
{
    std::error_code error;
    // With an error_code a failed read gives an empty path instead of an exception.
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    return Settings{
        .channel = ApplicationIdentity::channel(),
        .bundleIdentifier = ApplicationIdentity::bundleID(),
        .runningBuild = parseBuildNumber(ApplicationIdentity::buildNumber()),
        .installRoot = InstallRoot::forBundle(ApplicationIdentity::bundleID()),
        .cacheHome = xdgCacheHome(),
        .runningExecutable = executable,
        .downloadHost = build::kDownloadHost,
        .downloadLimit = build::kUpdateDownloadLimit,
        .publicKey = parsePublicKey(build::kUpdatePublicKey),
    };
}

AppUpdater::AppUpdater(asio::any_io_executor blocking, PackageDownloader& downloader, Settings settings,
    std::function<bool(const fs::path&)> relaunch, std::function<void()> terminate)
    : m_blocking(std::move(blocking)), m_downloader(downloader), m_settings(std::move(settings)),
      m_relaunch(std::move(relaunch)), m_terminate(std::move(terminate))
{
}

bool AppUpdater::canInstall() const
{
    return InstallRoot{m_settings.installRoot}.runsFromCurrent(m_settings.runningExecutable);
}

bool AppUpdater::acceptable(boost::urls::url_view url, PackageChannel channel, std::string_view downloadHost)
{
    // The extension of the last path segment, by its decoded text.
    const auto segments = url.segments();
    if (segments.empty())
        return false;
    // A copy of the decoded segment. "app.vpkg" passes; ".vpkg" fails because its dot comes first,
    // and "app.VPKG" because case counts.
    const std::string last = segments.back();
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || last.substr(dot + 1) != "vpkg")
        return false;
    if (!url.has_scheme() || !url.has_authority())
        return false;
    // Test builds take only the literal loopback address over plain http, on any port; "localhost"
    // is a name and is refused.
    if (channel == PackageChannel::localTest)
        return url.scheme() == "http" && url.host_type() == boost::urls::host_type::ipv4 && url.host() == "127.0.0.1";
    // An empty configured host refuses every URL. steps applies the same rule to redirects, so
    // these conditions hold for each hop as well as for the first address.
    return url.scheme() == "https" && !downloadHost.empty() && url.host_type() == boost::urls::host_type::name
        && url.host() == downloadHost && !url.has_userinfo() && std::string{url.path()}.starts_with("/download/");
}

std::string AppUpdater::fingerprint(const fs::path& file)
{
    return fileSha256(file);
}

std::string_view AppUpdater::messageFor(Failure failure) noexcept
{
    switch (failure) {
    case Failure::download:
        return "新版本没有下载下来，请检查网络后再试。";
    // These four share one text: the package was rejected before the installed version was
    // touched.
    case Failure::fingerprint:
    case Failure::noApp:
    case Failure::notNewer:
    case Failure::signature:
        return "下载的安装包没有通过校验，已停止更新，当前版本不受影响。";
    case Failure::install:
        return "没能替换旧版，当前版本不受影响。";
    case Failure::swapPending:
        return "新版本已装好，下次打开墨川时启用。";
    case Failure::relaunch:
        return "新版本已装好，但墨川没能自动重新打开，请手动打开。";
    }
    return "没能替换旧版，当前版本不受影响。";
}

std::int64_t AppUpdater::parseBuildNumber(const std::optional<std::string>& text) noexcept
{
    // Stands for a number that cannot be read. As the running build it is a value no package's
    // number can exceed.
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    if (!text || text->empty())
        return largest;
    std::string_view digits{*text};
    bool negative = false;
    // Takes off one sign at most, so "+-5" fails the digit check below.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return largest;
    std::int64_t value = 0;
    // from_chars accepts a minus but no plus, so the text is rebuilt: "+42" is parsed as "42" and
    // "-7" as "-7".
    const std::string signedText = (negative ? "-" : "") + std::string{digits};
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // A number outside 64 bits ends here too, and even a hugely negative one gives the largest
    // value.
    if (error != std::errc{} || end != signedText.data() + signedText.size())
        return largest;
    return value;
}

void AppUpdater::report(Stage stage) const
{
    if (onStage)
        onStage(stage);
}

Awaitable<void> AppUpdater::install(boost::urls::url url, std::string sha256)
{
    // A second call during a run returns without reporting a stage. The flag is a plain member, so
    // calls belong on one thread.
    if (m_running)
        co_return;
    m_running = true;
    // Kept for after the handlers, since co_await is not allowed inside a catch block and the
    // cancellation state has to be read before reporting.
    std::optional<Failure> failure;
    try {
        co_await perform(std::move(url), lowerCase(std::move(sha256)));
    } catch (const UpdateFailure& error) {
        failure = error.failure;
    } catch (const Cancelled&) {
        // Without this reset every later install would return at once.
        m_running = false;
        throw;
    } catch (const std::exception&) {
        failure = Failure::install;
    }
    // Cleared before the report, so that a stage handler finds the updater free to start again.
    m_running = false;
    // A cancelled run may end in whatever its next co_await throws: it is not a failure.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw Cancelled{};
    if (failure) {
        const auto stage = Stage{.kind = Stage::Kind::failed, .message = std::string{messageFor(*failure)}};
        report(stage);
    }
}

Awaitable<void> AppUpdater::perform(boost::urls::url url, std::string sha256)
{
    // A SHA-256 in hex has 64 digits. Both refusals come before anything is written to disk.
    if (!acceptable(url, m_settings.channel, m_settings.downloadHost) || sha256.size() != 64)
        throw UpdateFailure{Failure::download};
    if (!canInstall())
        throw UpdateFailure{Failure::install};

    // A private folder per installation, on the disk of the user's cache: a runtime folder
    // on tmpfs may be too small for a package.
    const auto work = m_settings.cacheHome / ("velmora-update-" + randomUuid());
    const auto cacheHome = m_settings.cacheHome;
    const auto makeFolder = [cacheHome, work] {
        createDirectories(cacheHome, 0700);
        // mkdir fails if the folder exists, so a run never works in a folder it did not create.
        if (::mkdir(work.c_str(), 0700) != 0)
            throw FileError{"create " + work.string(), errno};
    };
    // Stands outside the try below: if it fails, steps is not started.
    co_await runOn(m_blocking, makeFolder);

    // Leaving in any way removes the working folder, awaited, after everything in it is done.
    std::exception_ptr failure;
    try {
        co_await steps(std::move(url), std::move(sha256), work);
    } catch (...) {
        // Held, not handled here, because the cleanup has to be awaited and a catch block cannot
        // do that.
        failure = std::current_exception();
    }
    const auto removeWork = [work] { removeTree(work); };
    try {
        co_await runOn(m_blocking, removeWork);
    } catch (...) {
        removeTree(work); // a cancelled run cannot await: it still leaves nothing behind
    }
    // Rethrown with its original type, which install needs to tell UpdateFailure from Cancelled.
    if (failure)
        std::rethrow_exception(failure);
}

Awaitable<void> AppUpdater::steps(boost::urls::url url, std::string sha256, fs::path work)
{
    report(Stage{.kind = Stage::Kind::downloading});
    const auto package = work / kPackageFile;
    const auto channel = m_settings.channel;
    const auto host = m_settings.downloadHost;
    DownloadRequest request{
        .url = url,
        .destination = package,
        .maxBytes = m_settings.downloadLimit,
        .maxRedirects = 3,
        .redirectAllowed = [channel, host](const boost::urls::url& next) { return acceptable(next, channel, host); },
    };
    try {
        // Cancelled passes through ahead of the general handler, so that stopping a download is
        // not reported as a network failure.
        co_await m_downloader.download(std::move(request));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        throw UpdateFailure{Failure::download};
    }

    report(Stage{.kind = Stage::Kind::checking});
    const auto digest = [package] { return fingerprint(package); };
    // install has already lowercased the expected value. The comparison comes before extraction,
    // so a package with the wrong hash is never unpacked.
    if (co_await runOn(m_blocking, digest) != sha256)
        throw UpdateFailure{Failure::fingerprint};

    const auto payload = work / kPayloadFolderName;
    const PackageExpectation expectation{
        .publicKey = m_settings.publicKey,
        .bundleIdentifier = m_settings.bundleIdentifier,
        .runningBuild = m_settings.runningBuild,
        // Online, the signed channel replaces the system's assessment of the download.
        .channel = m_settings.channel == PackageChannel::online ? std::optional<std::string>{"online"} : std::nullopt,
    };
    const auto limits = m_settings.limits;
    const auto extract
        = [package, payload, expectation, limits] { return extractPackage(package, payload, expectation, limits); };
    // Declared outside the try because its build number is needed for the installation. An
    // exception other than PackageError goes on to install, whose general handler reports a failed
    // installation.
    PackageManifest manifest;
    try {
        manifest = co_await runOn(m_blocking, extract);
    } catch (const PackageError& error) {
        throw UpdateFailure{failureOf(error.kind)};
    }

    report(Stage{.kind = Stage::Kind::installing});
    const auto root = m_settings.installRoot;
    const auto build = manifest.build;
    const auto installTree = [root, payload, build] {
        InstallRoot installRoot{root};
        installRoot.install(payload, build, true);
        return installRoot.executable();
    };
    fs::path executable;
    // SwapPending keeps a failure of its own because its text tells the user that the new version
    // is in place for the next start, while the text for FileError says that the old one stays.
    try {
        executable = co_await runOn(m_blocking, installTree);
    } catch (const SwapPending&) {
        throw UpdateFailure{Failure::swapPending};
    } catch (const FileError&) {
        throw UpdateFailure{Failure::install};
    }
    // Quitting without a successor would leave the user with nothing running.
    if (!m_relaunch || !m_relaunch(executable))
        throw UpdateFailure{Failure::relaunch};
    // Reached only once the relaunch has reported success. If the relaunch fails, this process
    // keeps running and the new version stays installed.
    if (m_terminate)
        m_terminate();
}

} // namespace velmora

/*
 * Decides from paths alone whether the running program sits in an unpacked package, and if so
 * carries out the move into the install root. The decision's result supplies the folder, payload
 * and executable that the later steps use. The move runs in a fixed order: ask, quit other copies,
 * install and write the menu entry, repoint autostart, relaunch. Failures up to the menu entry are
 * shown to the user, while later ones only affect the outcome or are ignored.
 */
#include "app/move/MoveOffer.h"

#include <exception>

#include "support/Files.h"
#include "updates/DesktopEntry.h"
#include "updates/InstallRoot.h"
#include "updates/PackageArchive.h"
#include "updates/PackageManifest.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxManifestBytes = 8u << 20;

bool isRegularFile(const fs::path& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a symlink in place of the file does not count. A
    // missing file gives false through the same test.
    return fs::is_regular_file(fs::symlink_status(path, error));
}

bool isInside(const fs::path& path, const fs::path& folder)
{
    // Purely lexical, so both paths must already be canonical. For folder /a/b, /a/b/c gives "c"
    // and is inside, while /a/bc gives "../bc" and is outside.
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::optional<UnpackedPackage> decideMoveOffer(
    PackageChannel channel, const fs::path& runningExecutable, const fs::path& installRoot)
{
    if (channel != PackageChannel::online || runningExecutable.empty())
        return std::nullopt;
    std::error_code error;
    // Resolving links first means a copy started through a symlink is judged by where it really
    // lies.
    const auto executable = fs::weakly_canonical(runningExecutable, error);
    if (error)
        return std::nullopt;
    const auto bin = executable.parent_path();
    const auto payload = bin.parent_path();
    if (executable.filename() != "velmora" || bin.filename() != "bin" || payload.filename() != kPayloadFolder)
        return std::nullopt;
    const auto folder = payload.parent_path();
    if (!isRegularFile(folder / kManifestName) || !isRegularFile(folder / kSignatureName))
        return std::nullopt;
    const auto root = fs::weakly_canonical(installRoot, error);
    if (error || isInside(executable, root))
        return std::nullopt;
    return UnpackedPackage{.folder = folder, .payload = payload, .executable = executable};
}

fs::path installUnpackedPackage(
    const UnpackedPackage& package, std::string_view bundleIdentifier, const fs::path& installRoot)
{
    const auto manifestPath = package.folder / kManifestName;
    std::error_code error;
    // The size is checked before the file is read into memory; exactly 8 MiB still passes.
    const auto size = fs::file_size(manifestPath, error);
    if (error || size > kMaxManifestBytes)
        throw PackageError{PackageError::Kind::noApp, "no readable manifest beside the running copy"};
    const auto text = readFileIfExists(manifestPath);
    if (!text)
        throw PackageError{PackageError::Kind::noApp, "no readable manifest beside the running copy"};
    PackageManifest manifest;
    try {
        manifest = decodePackageManifest(*text);
    } catch (const std::exception& problem) {
        throw PackageError{PackageError::Kind::noApp, problem.what()};
    }
    // Checked before the install root is touched, so a package of another application changes
    // nothing there.
    if (manifest.bundleIdentifier != bundleIdentifier)
        throw PackageError{PackageError::Kind::noApp, "the running copy is another application"};
    InstallRoot root{installRoot};
    // Copied, never moved: this copy keeps running from its folder until it quits.
    root.install(package.payload, manifest.build, false);
    return root.executable();
}

MoveOutcome offerMove(const UnpackedPackage& package, const MoveTarget& target, MoveDialogs& dialogs,
    RunningCopies& copies, const MoveActions& actions)
{
    if (!dialogs.askToInstall())
        return MoveOutcome::declined;
    // Returns no result: the installation goes ahead even if a copy is still running after five
    // seconds.
    copies.quitOthers(std::chrono::seconds{5});
    fs::path installed;
    try {
        installed = installUnpackedPackage(package, target.bundleIdentifier, target.installRoot);
        (void)writeApplicationEntry(target.bundleIdentifier, target.appName, installed, target.dataHome);
    } catch (const std::exception&) {
        dialogs.showFailure();
        return MoveOutcome::failed;
    }
    // A separate try, because by now the installation is complete and a failure here must not
    // report it as failed.
    try {
        if (actions.repointAutostart)
            actions.repointAutostart(package.executable, installed);
    } catch (const std::exception&) {
        // The installed copy still starts from the menu; launch at login keeps the old path.
    }
    // Quitting without a successor would leave the user with nothing running.
    if (!actions.relaunch || !actions.relaunch(installed))
        return MoveOutcome::notStarted;
    return MoveOutcome::relaunched;
}

} // namespace velmora

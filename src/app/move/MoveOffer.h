#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identity/PackageChannel.h"

namespace velmora {

// A copy started from an unpacked package: <folder>/MANIFEST.json, <folder>/MANIFEST.sig
// and the install tree <folder>/payload, whose bin/velmora is running.
struct UnpackedPackage {
    std::filesystem::path folder;
    std::filesystem::path payload;
    std::filesystem::path executable; // payload/bin/velmora
    bool operator==(const UnpackedPackage&) const = default;
};

// Whether to offer installing this copy: only the online build, only when the running
// program is bin/velmora of the payload of an unpacked package (never a build tree or a
// distribution's package), and only from outside the install root.
[[nodiscard]] std::optional<UnpackedPackage> decideMoveOffer(
    PackageChannel channel, const std::filesystem::path& runningExecutable, const std::filesystem::path& installRoot);

// Copies the package's tree into the install root as the version its manifest names and
// makes it current (the version that was current stays as the previous one). Returns the
// install root's stable program path. Throws FileError, or PackageError when the manifest
// cannot be read or belongs to another application.
std::filesystem::path installUnpackedPackage(
    const UnpackedPackage& package, std::string_view bundleIdentifier, const std::filesystem::path& installRoot);

// The two questions the offer asks the user.
class MoveDialogs {
public:
    virtual ~MoveDialogs() = default;
    // Asks whether to install; true for "安装到本机".
    [[nodiscard]] virtual bool askToInstall() = 0;
    // Says that installing failed and this copy runs on.
    virtual void showFailure() = 0;
};

// Other running copies of the application (the installed one, say).
class RunningCopies {
public:
    virtual ~RunningCopies() = default;
    // Asks each to quit and waits, at most `limit`, until they have ended.
    virtual void quitOthers(std::chrono::milliseconds limit) = 0;
};

// Where the installation goes and what it is called.
struct MoveTarget {
    std::string bundleIdentifier;
    std::string appName;
    std::filesystem::path installRoot; // $XDG_DATA_HOME/<bundle identifier>
    std::filesystem::path dataHome; // the menu entry goes to <dataHome>/applications
};

struct MoveActions {
    // Starts the program once this process has ended; false when it cannot be started.
    std::function<bool(const std::filesystem::path& executable)> relaunch;
    // Makes an enabled autostart entry that starts `from` start `to` instead.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> repointAutostart;
};

enum class MoveOutcome {
    declined, // the user said later: run on
    failed, // nothing usable was installed, or the entry failed: run on
    notStarted, // installed, but the installed copy could not be started: run on
    relaunched, // the installed copy starts once this process ends: quit now
};

// The texts of the offer.
namespace MoveTexts {
inline constexpr const char* kQuestion = "请把墨川安装到本机";
inline constexpr const char* kExplanation
    = "墨川现在是从下载后解开的文件夹里打开的，删掉或移动这个文件夹后就打不开了。\n\n"
      "点“安装到本机”，墨川会复制到你的用户目录、加入应用菜单并重新打开；正在运行的墨川会先退出。";
inline constexpr const char* kInstall = "安装到本机";
inline constexpr const char* kLater = "以后再说";
inline constexpr const char* kFailure = "没能自动安装";
inline constexpr const char* kFailureDetail = "可以继续从现在的文件夹使用墨川，下次打开时会再提示。";
} // namespace MoveTexts

// Asks, and on yes: asks running copies to quit (5 s at most), installs the tree, writes
// the menu entry for the install root's program, repoints an enabled autostart entry and
// starts the installed copy. The choice is not remembered: the next start asks again.
MoveOutcome offerMove(const UnpackedPackage& package, const MoveTarget& target, MoveDialogs& dialogs,
    RunningCopies& copies, const MoveActions& actions);

// Starts `executable` with `arguments` once this process has ended (AppRelaunch); false
// when it cannot be started.
[[nodiscard]] bool relaunchInstalled(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// The whole offer for this process, called by main before the application claims its
// identifier. True when the process should end now (the installed copy takes over).
[[nodiscard]] bool offerMoveToInstallRoot();

} // namespace velmora

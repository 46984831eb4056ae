#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/LoginItem.h"

namespace velmora {

// Launch at login through the desktop's autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/<bundle>.desktop starts `executable` with "--autostart".
// `executable` is the installation's stable path, kept as given (an update swaps what its
// symlinks point at, so resolving them would pin the old version). The desktop asks no
// approval here.
class XdgLoginItem final : public LoginItem {
public:
    static constexpr const char* kLaunchFlag = "--autostart";

    XdgLoginItem(std::string bundleID, std::string appName, std::filesystem::path executable);
    // The same with the configuration folders given (tests, a temporary HOME).
    XdgLoginItem(std::string bundleID, std::string appName, std::filesystem::path executable,
        std::filesystem::path configHome, std::vector<std::filesystem::path> configDirs);

    // The entry the desktop would start at login (ours, else a system one of the same
    // name) is neither hidden nor switched off, and its Exec, read as the desktop reads
    // it, starts `executable`.
    [[nodiscard]] bool enabled() const override;
    [[nodiscard]] bool needsApproval() const override { return false; }
    // On: writes the entry atomically. Off: removes it, or hides a system entry of the
    // same name by writing one with Hidden=true. Throws FileError when the folder or the
    // file cannot be written or removed.
    void setEnabled(bool enabled) override;

    [[nodiscard]] std::filesystem::path entryPath() const;
    // The text written for the entry; `hidden` for the one that masks a system entry.
    [[nodiscard]] std::string entryText(bool hidden) const;

    // $XDG_CONFIG_DIRS when it names absolute folders, else /etc/xdg.
    [[nodiscard]] static std::vector<std::filesystem::path> systemConfigDirs();

    // The arguments of an Exec value as the desktop starts them (field codes expanded:
    // "%%" is "%", the others dropped; then quoted words split as a shell does); nothing
    // when the value cannot be split.
    [[nodiscard]] static std::optional<std::vector<std::string>> execArguments(const std::string& exec);

private:
    [[nodiscard]] std::optional<std::filesystem::path> systemEntry() const;

    std::string m_bundleID;
    std::string m_appName;
    std::filesystem::path m_executable;
    std::filesystem::path m_configHome;
    std::vector<std::filesystem::path> m_configDirs;
};

} // namespace velmora

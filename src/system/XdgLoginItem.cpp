/*
 * Switches start at login on and off by writing, masking or removing one autostart entry, and
 * answers whether it is on by reading the files again. No state is cached, so a change made by
 * another program shows at the next call. Reading runs from the entry file through GLib's key file
 * parser and the Exec splitter to a comparison with the executable's path. Writing must therefore
 * quote the path so that this chain gives the same path back.
 */
#include "system/XdgLoginItem.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "support/Files.h"
#include "system/GlibPtr.h"
#include "updates/DesktopEntry.h"

namespace velmora {

namespace {

constexpr const char* kGroup = "Desktop Entry";

// The value of a key as GLib reads it (escapes undone); nothing when absent.
std::optional<std::string> stringKey(GKeyFile* file, const char* key)
{
    GCharPtr value{g_key_file_get_string(file, kGroup, key, nullptr)};
    if (!value)
        return std::nullopt;
    return std::string{value.get()};
}

// A boolean key that is present and reads as `expected`.
bool booleanIs(GKeyFile* file, const char* key, bool expected)
{
    // GLib reports an absent or malformed key through the error, so either one gives false
    // whatever `expected` is. A missing key thus never switches the entry off.
    GError* raw = nullptr;
    const gboolean value = g_key_file_get_boolean(file, kGroup, key, &raw);
    const GErrorPtr error{raw};
    return !error && static_cast<bool>(value) == expected;
}

} // namespace

XdgLoginItem::XdgLoginItem(std::string bundleID, std::string appName, std::filesystem::path executable)
    : XdgLoginItem(std::move(bundleID), std::move(appName), std::move(executable), xdgConfigHome(), systemConfigDirs())
{
}

XdgLoginItem::XdgLoginItem(std::string bundleID, std::string appName, std::filesystem::path executable,
    std::filesystem::path configHome, std::vector<std::filesystem::path> configDirs)
    : m_bundleID(std::move(bundleID)), m_appName(std::move(appName)), m_executable(std::move(executable)),
      m_configHome(std::move(configHome)), m_configDirs(std::move(configDirs))
{
}

std::vector<std::filesystem::path> XdgLoginItem::systemConfigDirs()
{
    std::vector<std::filesystem::path> folders;
    if (const char* value = std::getenv("XDG_CONFIG_DIRS")) {
        std::string_view rest{value};
        while (!rest.empty()) {
            // Empty and relative parts are skipped: "/a::b:/c" gives "/a" and "/c". Without a
            // colon left, substr takes the whole rest and the loop ends.
            const auto colon = rest.find(':');
            const std::filesystem::path folder{std::string{rest.substr(0, colon)}};
            if (folder.is_absolute())
                folders.push_back(folder);
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    if (folders.empty())
        folders.emplace_back("/etc/xdg");
    return folders;
}

std::filesystem::path XdgLoginItem::entryPath() const
{
    return m_configHome / "autostart" / (m_bundleID + ".desktop");
}

std::optional<std::filesystem::path> XdgLoginItem::systemEntry() const
{
    // The first folder that has the entry wins, so the order of m_configDirs is their precedence.
    for (const auto& folder : m_configDirs) {
        auto path = folder / "autostart" / (m_bundleID + ".desktop");
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return std::nullopt;
}

std::string XdgLoginItem::entryText(bool hidden) const
{
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.4\n"
                       "Name="
        + desktopStringValue(m_appName) + "\n" + "Exec=" + desktopExecArgument(m_executable.string()) + " "
        + kLaunchFlag + "\n" + "Terminal=false\n";
    if (hidden)
        text += "Hidden=true\n";
    else
        text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::optional<std::vector<std::string>> XdgLoginItem::execArguments(const std::string& exec)
{
    // Field codes first, as GLib's launcher does; no files or URLs are passed at login.
    std::string expanded;
    // "app %U 100%%" becomes "app  100%", which splits into "app" and "100%". A lone "%" at the
    // very end has no code after it and is kept.
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '%' && i + 1 < exec.size()) {
            if (exec[i + 1] == '%')
                expanded += '%';
            ++i;
            continue;
        }
        expanded += exec[i];
    }
    gint count = 0;
    gchar** raw = nullptr;
    // Unbalanced quotes fail here, and so does text with no words in it.
    if (!g_shell_parse_argv(expanded.c_str(), &count, &raw, nullptr))
        return std::nullopt;
    const GStrvPtr words{raw};
    std::vector<std::string> arguments;
    for (gint i = 0; i < count; ++i)
        arguments.emplace_back(raw[i]);
    return arguments;
}

bool XdgLoginItem::enabled() const
{
    // With the error code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code error;
    // Ours masks a system entry of the same name, whatever it says.
    auto path = entryPath();
    if (!std::filesystem::is_regular_file(path, error)) {
        const auto system = systemEntry();
        if (!system)
            return false;
        path = *system;
    }
    const GKeyFilePtr file{g_key_file_new()};
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
        return false;
    if (booleanIs(file.get(), "Hidden", true) || booleanIs(file.get(), "X-GNOME-Autostart-enabled", false))
        return false;
    const auto exec = stringKey(file.get(), "Exec");
    if (!exec)
        return false;
    const auto arguments = execArguments(*exec);
    // The paths are compared as text, symlinks unresolved, so an entry that starts another copy
    // reads as off. The arguments after the first are not checked.
    return arguments && !arguments->empty() && arguments->front() == m_executable.string();
}

void XdgLoginItem::setEnabled(bool enable)
{
    const auto path = entryPath();
    // With a system entry present, removing ours would uncover it and the program would start
    // again, so switching off writes a hidden entry instead.
    if (enable || systemEntry()) {
        createDirectories(path.parent_path(), 0700);
        writeFileAtomically(path, entryText(!enable), 0644);
        return;
    }
    // ENOENT means the entry is already gone, so switching off twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw FileError{"cannot remove " + path.string(), errno};
}

} // namespace velmora

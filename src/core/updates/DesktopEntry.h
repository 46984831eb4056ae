#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// The value of a string key of a desktop entry: backslash, line feed, tab and carriage
// return escaped, so the value stays on its line and reads back as `text`. The one escape
// every entry this application writes goes through.
[[nodiscard]] std::string desktopStringValue(std::string_view text);

// One argument of a desktop entry's Exec key, quoted by the Desktop Entry rules: inside
// double quotes when it holds a reserved character, with ", `, $ and \ escaped there; then
// every backslash doubled and every % doubled, as the key's string value requires.
[[nodiscard]] std::string desktopExecArgument(std::string_view argument);

// The menu entry of the per-user installation: $XDG_DATA_HOME/applications/<bundle>.desktop,
// written atomically, starting `executable` (the install root's stable path through
// "current", never resolved: an update swaps what it points at). Returns its path.
// Throws FileError.
std::filesystem::path writeApplicationEntry(std::string_view bundleIdentifier, std::string_view appName,
    const std::filesystem::path& executable, const std::filesystem::path& dataHome);

} // namespace velmora

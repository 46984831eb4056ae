#pragma once

#include <filesystem>

namespace velmora {

// The autostart entry $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop, when its
// Exec starts `from` (quoted as this application writes it), is rewritten atomically to
// start `to` with the same arguments; every other line stays. Returns whether it was
// rewritten. Throws FileError when it cannot be read or written.
bool repointAutostartEntry(
    const std::filesystem::path& entry, const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace velmora

#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace velmora {

// A file operation that failed; carries errno for the log, never a user text.
class FileError final : public std::runtime_error {
public:
    FileError(const std::string& what, int errorNumber) : std::runtime_error{what}, errorNumber(errorNumber) { }
    int errorNumber = 0;
};

// The XDG base folders: the environment variable when it holds an absolute path,
// else the default under $HOME (a relative value is ignored, as the XDG rules say).
[[nodiscard]] std::filesystem::path xdgConfigHome();
[[nodiscard]] std::filesystem::path xdgDataHome();
[[nodiscard]] std::filesystem::path xdgCacheHome();

// The folder of the running executable (the build tree's bin/ or the installed one).
[[nodiscard]] std::filesystem::path executableDirectory();
// The application's resources (page, dictionary, cues, icon): ../share/velmora next to
// the executable's folder, or the VELMORA_RESOURCE_DIR environment variable when set.
[[nodiscard]] std::filesystem::path resourceDirectory();

// Creates the folder and its parents, giving the folders it makes `mode`. Throws FileError.
void createDirectories(const std::filesystem::path& folder, mode_t mode = 0700);

// Replaces `path` as a whole or not at all: writes a temporary file in the same folder
// with `mode`, flushes it to disk, renames it over `path` and flushes the folder.
// Throws FileError; the old file is then untouched.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Bigger stored files are refused rather than read whole into memory.
inline constexpr std::size_t kMaxStoredFileBytes = 64u << 20;

// The whole file, or nothing when it does not exist. Only a regular file is read: a
// symlink, folder, FIFO or device, or a file over `maxBytes`, throws FileError (as does
// any other failure), so a caller treats it as an unreadable file. Never blocks on a FIFO.
[[nodiscard]] std::optional<std::string> readFileIfExists(
    const std::filesystem::path& path, std::size_t maxBytes = kMaxStoredFileBytes);

// Renames `from` to `to` only if `to` does not exist; never replaces. Throws FileError
// (errorNumber EEXIST when `to` is taken).
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves an unreadable file aside as "<name>.unreadable-<stamp>[-n]" in its folder, never
// replacing an earlier copy. Returns the new path. Throws FileError when it cannot.
std::filesystem::path moveAside(const std::filesystem::path& path, std::string_view stamp);

} // namespace velmora

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : m_fd(fd) { }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The folder at `relative` ("" for the root itself) below the open folder `root`, walked
// one segment at a time without following a symlink. Throws FileError.
[[nodiscard]] Fd openTreeFolder(int root, std::string_view relative);

// Removes a tree without following symlinks, making its folders writable first so a
// read-only folder of a package does not stop it. Errors are ignored: clean-up only.
void removeTree(const std::filesystem::path& path) noexcept;

// Lower-case hexadecimal SHA-256 of a file's bytes. Throws FileError.
[[nodiscard]] std::string fileSha256(const std::filesystem::path& path);

// Flushes the file system holding `path` to disk (syncfs), which covers every file and
// folder of a tree just written there. Throws FileError.
void syncTree(const std::filesystem::path& path);

// Copies a tree of files, folders and symlinks (symlinks as they are, never followed) to
// `to`, which must not exist; modes are kept. Throws FileError.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes one folder's entries (a rename or a new name in it) to disk. Throws FileError.
void syncFolderEntries(const std::filesystem::path& folder);

} // namespace velmora

/*
 * Locates the application's folders and does its file work: making folders, replacing a file
 * atomically, reading with a size limit, and moving a file aside without overwriting another. The
 * XDG and resource lookups prefer an absolute path from the environment and otherwise derive a
 * default. Errors are thrown as FileError with an errno value, which moveAside uses to tell a
 * taken name from a real failure.
 */
#include "support/Files.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, int errorNumber)
{
    throw FileError{what + ": " + std::strerror(errorNumber), errorNumber};
}

fs::path home()
{
    // An unset or empty HOME puts the defaults under the root, such as "/.config".
    if (const char* value = std::getenv("HOME"); value && *value)
        return value;
    return "/";
}

fs::path xdgFolder(const char* variable, const char* fallback)
{
    // An empty value fails the '/' test too, so it falls back like an unset variable.
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    return home() / fallback;
}

// Closes a descriptor on every path out.
class FileDescriptor {
public:
    // Takes ownership of `fd`. A negative value, as a failed open returns, means nothing is owned,
    // so callers test get() after construction.
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return m_fd; }
    // Hands the descriptor to the caller and leaves -1, so the destructor does not close it again.
    int release() noexcept { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Flushes the folder's entries so that a finished rename survives a crash. Failures are ignored:
// the new file is already in place, and throwing would tell the caller that the old one still is.
void syncFolder(const fs::path& folder)
{
    const FileDescriptor fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

} // namespace

fs::path xdgConfigHome()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path xdgDataHome()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

fs::path xdgCacheHome()
{
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

fs::path executableDirectory()
{
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the current folder stands in for the executable's.
    return error ? fs::current_path() : self.parent_path();
}

fs::path resourceDirectory()
{
    if (const char* value = std::getenv("VELMORA_RESOURCE_DIR"); value && *value == '/')
        return value;
    // An executable in "/opt/app/bin" gets "/opt/app/share/velmora".
    return executableDirectory().parent_path() / "share" / "velmora";
}

void createDirectories(const fs::path& folder, mode_t mode)
{
    // The parent of a relative name such as "a" is empty, which ends the recursion.
    if (folder.empty())
        return;
    struct stat info { };
    // stat follows symlinks, so a link to a folder counts as a folder. An existing folder keeps
    // its own mode.
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            fail("not a folder: " + folder.string(), ENOTDIR);
        return;
    }
    // mkdir makes only the last component, so parents come first: with only "/a" present, "/a/b/c"
    // makes "/a/b" and then "/a/b/c".
    createDirectories(folder.parent_path(), mode);
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call. The umask still applies to `mode`.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        fail("mkdir " + folder.string(), errno);
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode)
{
    // A bare file name has no parent part. The temporary file must share the target's folder,
    // since rename works only within one file system.
    const auto folder = path.parent_path().empty() ? fs::path{"."} : path.parent_path();
    // Appended piecewise: `"." + string` trips a false -Wrestrict in g++ 12 at -O3.
    std::string name{"."};
    name += path.filename().string();
    name += ".XXXXXX";
    auto pattern = (folder / name).string();
    // mkostemp overwrites the X's in `pattern` with the name it chose, so the path may be copied
    // from it only after this call.
    FileDescriptor fd{::mkostemp(pattern.data(), O_CLOEXEC)};
    if (fd.get() < 0)
        fail("create temporary file in " + folder.string(), errno);
    const fs::path temporary = pattern;
    // Takes errno by value, so the unlink cannot change the error reported. It always throws,
    // through fail, so the steps below do not continue after calling it.
    auto discard = [&](const std::string& what, int errorNumber) {
        ::unlink(temporary.c_str());
        fail(what, errorNumber);
    };
    // mkostemp creates the file with mode 0600; fchmod sets `mode` exactly, without the umask.
    if (::fchmod(fd.get(), mode) != 0)
        discard("chmod " + temporary.string(), errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may accept fewer bytes than offered, so the loop goes on from the first unwritten
        // one.
        const auto result = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            // A signal arrived before anything was written; the same range is tried again.
            if (errno == EINTR)
                continue;
            discard("write " + temporary.string(), errno);
        }
        written += static_cast<std::size_t>(result);
    }
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0)
        discard("fsync " + temporary.string(), errno);
    // close can report a late write error, so it is called and checked here instead of being left
    // to the destructor.
    if (::close(fd.release()) != 0)
        discard("close " + temporary.string(), errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        discard("rename to " + path.string(), errno);
    syncFolder(folder);
}

std::optional<std::string> readFileIfExists(const fs::path& path, std::size_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check then refuses it.
    const FileDescriptor fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
    // ENOENT also covers a missing parent folder. O_NOFOLLOW makes a symlink as the last component
    // an error, which goes to fail.
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("open " + path.string(), errno);
    }
    struct stat info { };
    // Asking the descriptor, not the path, ensures that type and size belong to the file being
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        fail("stat " + path.string(), errno);
    if (!S_ISREG(info.st_mode))
        throw FileError{"not a regular file: " + path.string(), S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
    const auto tooLarge = [&] { return FileError{"file too large: " + path.string(), EFBIG}; };
    // Checked before the reserve, which is thereby bounded by `maxBytes`.
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        throw tooLarge();
    std::string contents;
    contents.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
        const auto result = ::read(fd.get(), buffer.data(), buffer.size());
        if (result < 0) {
            if (errno == EINTR)
                continue;
            fail("read " + path.string(), errno);
        }
        // End of file ends the loop, not the size seen earlier, so a file that shrank is returned
        // at its current length.
        if (result == 0)
            return contents;
        // The file may grow while it is read.
        if (contents.size() + static_cast<std::size_t>(result) > maxBytes)
            throw tooLarge();
        contents.append(buffer.data(), static_cast<std::size_t>(result));
    }
}

void renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // EINVAL and ENOSYS lead to the link fallback; other errors, EEXIST among them, are thrown.
    if (errno != EINVAL && errno != ENOSYS)
        fail("rename " + from.string() + " to " + to.string(), errno);
    // A file system without RENAME_NOREPLACE: a hard link fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0)
        fail("link " + from.string() + " to " + to.string(), errno);
    ::unlink(from.c_str());
}

fs::path moveAside(const fs::path& path, std::string_view stamp)
{
    // With stamp "S", "a.json" tries "a.json.unreadable-S", then the same name with "-1" up to
    // "-999".
    const auto base = path.filename().string() + ".unreadable-" + std::string{stamp};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto target = path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        try {
            renameNoReplace(path, target);
            return target;
        } catch (const FileError& error) {
            // Only a taken name leads to another attempt. Relying on the rename itself, with no
            // existence test beforehand, leaves no gap in which another process could take the
            // name.
            if (error.errorNumber != EEXIST)
                throw;
        }
    }
    fail("no free name to move " + path.string() + " aside", EEXIST);
}

} // namespace velmora

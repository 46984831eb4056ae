/*
 * Copies, hashes, flushes and removes file trees through POSIX descriptors, which Fd closes on
 * every way out. Inside a tree, symlinks are handled as entries and not followed. Failures of the
 * system calls become a FileError carrying errno, except in removal, which gives up quietly on
 * what it cannot delete. A copy is not flushed by copyTree itself: syncTree does that for the
 * tree, and syncFolderEntries for a name in its parent folder.
 */
#include "updates/TreeFiles.h"

#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Digest.h"
#include "support/Files.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, int error)
{
    throw FileError{what + ": " + std::error_code{error, std::generic_category()}.message(), error};
}

Fd openOrFail(const fs::path& path, int flags, mode_t mode = 0)
{
    Fd fd{::open(path.c_str(), flags | O_CLOEXEC, mode)};
    if (!fd)
        fail("open " + path.string(), errno);
    return fd;
}

void syncFd(const Fd& fd, const fs::path& path)
{
    if (::fsync(fd.get()) != 0)
        fail("sync " + path.string(), errno);
}

// Carries on from the current offsets of both descriptors, so it can finish a copy that
// copy_file_range has already begun.
void copyByReading(const Fd& source, const Fd& target, const fs::path& from)
{
    std::vector<char> buffer(1 << 20);
    while (true) {
        const auto read = ::read(source.get(), buffer.data(), buffer.size());
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            fail("read " + from.string(), errno);
        if (read == 0)
            return;
        // A write may take less than it was given: if 1000 bytes were read and 600 written, the
        // next turn starts at byte 600 and offers the other 400.
        for (ssize_t done = 0; done < read;) {
            const auto written = ::write(target.get(), buffer.data() + done, static_cast<std::size_t>(read - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                fail("write", errno);
            done += written;
        }
    }
}

// The names in an open folder, read through a descriptor of its own.
std::vector<std::string> namesIn(int folder) noexcept
{
    std::vector<std::string> names;
    // Opening "." gives a descriptor with its own read position. The listing takes it over and
    // closes it, while the caller's descriptor stays open for the removals.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return names;
    DIR* listing = ::fdopendir(copy);
    // A failed fdopendir has not taken the descriptor over, so it is closed by hand.
    if (!listing) {
        ::close(copy);
        return names;
    }
    try {
        while (const auto* entry = ::readdir(listing)) {
            const std::string_view name{entry->d_name};
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
    } catch (...) {
        // Out of memory: remove what was listed.
    }
    ::closedir(listing);
    return names;
}

// Removes `name` below the open folder `parent`, never following a symlink. Every step is
// relative to a folder descriptor, so a tree deeper than PATH_MAX goes too.
void removeEntry(int parent, const char* name) noexcept
{
    struct stat info { };
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    {
        // O_NOFOLLOW also covers a folder swapped for a symlink since the check above: the open
        // then fails and nothing behind the link is touched.
        const Fd folder{::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!folder)
            return;
        ::fchmod(folder.get(), 0700);
        // The names are collected in full before the first removal, so deleting does not disturb a
        // listing in progress. One folder descriptor stays open for each level of depth.
        for (const auto& child : namesIn(folder.get()))
            removeEntry(folder.get(), child.c_str());
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd openTreeFolder(int root, std::string_view relative)
{
    // Walks on a duplicate, so the caller's root stays open and an empty path simply returns the
    // duplicate.
    Fd current{::fcntl(root, F_DUPFD_CLOEXEC, 0)};
    if (!current)
        fail("dup", errno);
    std::size_t start = 0;
    // For "bin/tools" the first turn takes "bin" and sets start to 4; the second finds no slash,
    // takes "tools" up to 9 and sets start to 10, which ends the loop.
    while (start < relative.size()) {
        auto slash = relative.find('/', start);
        if (slash == std::string_view::npos)
            slash = relative.size();
        const std::string segment{relative.substr(start, slash - start)};
        // O_NOFOLLOW guards just the last part of a path, which is why the segments are opened
        // singly instead of in one call.
        Fd next{::openat(current.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!next)
            fail("open folder " + std::string{relative}, errno);
        current = std::move(next);
        start = slash + 1;
    }
    return current;
}

void removeTree(const fs::path& path) noexcept
{
    auto target = path;
    // "a/b/" has no file name, so its parent path "a/b" is used. "/" and an empty path still have
    // none after that and are left alone.
    if (!target.has_filename())
        target = target.parent_path();
    if (!target.has_filename())
        return;
    const auto parent = target.parent_path();
    Fd parentFd;
    // A bare name has no parent path and is looked up in the working folder through AT_FDCWD.
    if (!parent.empty()) {
        parentFd = Fd{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (!parentFd)
            return;
    }
    removeEntry(parent.empty() ? AT_FDCWD : parentFd.get(), target.filename().c_str());
}

std::string fileSha256(const fs::path& path)
{
    const auto fd = openOrFail(path, O_RDONLY | O_NOFOLLOW);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw FileError{"SHA-256 unavailable", 0};
    std::vector<char> buffer(1 << 20);
    while (true) {
        const auto read = ::read(fd.get(), buffer.data(), buffer.size());
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            fail("read " + path.string(), errno);
        if (read == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(read));
    }
    // The buffer has room for OpenSSL's largest digest; length comes back as 32 for SHA-256, which
    // gives 64 digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return hexEncode(std::span{digest.data(), length});
}

void syncTree(const fs::path& path)
{
    // One flush of the file system instead of an fsync per file: each fsync waits for a
    // journal commit of its own, which made a package of a few hundred files take seconds
    // longer than the system's own `sync -f`. What else is pending there is flushed too.
    const auto folder = openOrFail(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (::syncfs(folder.get()) != 0)
        fail("sync " + path.string(), errno);
}

void copyTree(const fs::path& from, const fs::path& to)
{
    const auto status = fs::symlink_status(from);
    // Masking with 0777 keeps the permission bits and drops set-user-ID, set-group-ID and sticky.
    const auto mode = static_cast<mode_t>(status.permissions()) & 0777;
    if (fs::is_symlink(status)) {
        const auto target = fs::read_symlink(from);
        if (::symlink(target.c_str(), to.c_str()) != 0)
            fail("symlink " + to.string(), errno);
        return;
    }
    if (fs::is_directory(status)) {
        // The folder starts as 0700 and gets its own mode after its children: a source folder of
        // mode 0555 would otherwise refuse the files being copied into it.
        if (::mkdir(to.c_str(), 0700) != 0)
            fail("create " + to.string(), errno);
        for (const auto& child : fs::directory_iterator{from})
            copyTree(child.path(), to / child.path().filename());
        if (::chmod(to.c_str(), mode) != 0)
            fail("chmod " + to.string(), errno);
        return;
    }
    // Sockets, pipes and devices end here, and so does a source that does not exist.
    if (!fs::is_regular_file(status))
        throw FileError{"not a file, folder or symlink: " + from.string(), EINVAL};
    const auto source = openOrFail(from, O_RDONLY | O_NOFOLLOW);
    // O_EXCL refuses a name already taken. The file stays private to the user until its content is
    // complete; fchmod then sets the mode regardless of the umask.
    const auto target = openOrFail(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    while (true) {
        // With null offsets the call moves both file positions forward, so each turn goes on where
        // the last one stopped, up to 1 GiB at a time.
        const auto copied = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, 1 << 30, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        // These errors mean the kernel or the file systems cannot copy this pair directly, for
        // example across two mounts, so the rest goes through a buffer.
        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            copyByReading(source, target, from);
            break;
        }
        if (copied < 0)
            fail("copy " + from.string(), errno);
        if (copied == 0)
            break;
    }
    if (::fchmod(target.get(), mode) != 0)
        fail("chmod " + to.string(), errno);
}

void syncFolderEntries(const fs::path& folder)
{
    // Syncing a file does not promise that its name in the folder reaches the disk; syncing the
    // folder does.
    syncFd(openOrFail(folder, O_RDONLY | O_DIRECTORY), folder);
}

} // namespace velmora

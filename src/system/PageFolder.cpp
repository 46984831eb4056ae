/*
 * Reads page files from one folder, held open as a descriptor from construction to destruction,
 * and pairs their bytes with a MIME type taken from the file name. Each read resolves its path
 * against that descriptor, with the kernel refusing to leave the folder, then checks the opened
 * file before loading it whole.
 */
#include "PageFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace velmora {

namespace {

// Files of the page are small; anything bigger is not ours.
constexpr off_t kLargestFile = 64 * 1024 * 1024;

// RESOLVE_BENEATH makes the kernel refuse absolute paths, ".." and symbolic links that lead
// outside the folder. O_NONBLOCK keeps the open from hanging on a FIFO before its type can be
// checked. EAGAIN is retried because openat2 returns it when a concurrent rename or mount leaves a
// ".." step unverifiable.
int openBeneath(int folder, const std::string& relative)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return fd;
}

} // namespace

// A failed open does not throw; it leaves a negative descriptor, and every read then returns
// nothing.
PageFolder::PageFolder(const std::filesystem::path& folder)
    : m_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
}

PageFolder::~PageFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<PageFolder::File> PageFolder::read(std::string_view relative) const
{
    // An embedded NUL would cut the name short at c_str() and open a different file.
    if (m_fd < 0 || relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    const int fd = openBeneath(m_fd, std::string(relative));
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info { };
    // Checked on the open descriptor, so the answer is about the very file that is read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestFile)
        return std::nullopt;
    std::string contents;
    contents.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 16384> buffer{};
    for (;;) {
        const auto got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        contents.append(buffer.data(), static_cast<std::size_t>(got));
        // The file may grow after fstat, so the limit is applied again to the bytes actually read.
        if (contents.size() > static_cast<std::size_t>(kLargestFile))
            return std::nullopt;
    }
    return File{std::move(contents), mimeTypeFor(relative)};
}

std::string PageFolder::mimeTypeFor(std::string_view relative)
{
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},
    };
    const auto slash = relative.rfind('/');
    const auto name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    // The name must be longer than the extension, so "js/app.js" matches ".js" but a file called
    // just ".js" gets the fallback type. Matching is case-sensitive.
    for (const auto& [extension, type] : kTypes)
        if (name.size() > extension.size() && name.ends_with(extension))
            return std::string(type);
    return "application/octet-stream";
}

} // namespace velmora

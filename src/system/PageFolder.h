#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The installed page folder, opened once; files are read strictly beneath it.
class PageFolder {
public:
    struct File {
        std::string contents;
        std::string mimeType;
    };

    // Nothing is served when the folder cannot be opened (`isOpen()` is false).
    explicit PageFolder(const std::filesystem::path& folder);
    ~PageFolder();
    PageFolder(const PageFolder&) = delete;
    PageFolder& operator=(const PageFolder&) = delete;

    [[nodiscard]] bool isOpen() const noexcept { return m_fd >= 0; }

    // A regular file at `relative` (as `pageFilePath` gives it), resolved beneath the
    // folder by the kernel: a symbolic link or ".." that leads out of it, a magic link,
    // a folder or a device is refused. Nothing when refused or missing.
    [[nodiscard]] std::optional<File> read(std::string_view relative) const;

    // The type a file is served with, by its extension; modules need a script type.
    [[nodiscard]] static std::string mimeTypeFor(std::string_view relative);

private:
    int m_fd = -1;
};

} // namespace velmora

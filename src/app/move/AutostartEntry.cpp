/*
 * Walks a desktop entry line by line and swaps the program in the first matching Exec line of its
 * main group, copying the other lines through. The file is written only when a line was swapped,
 * so a missing or unrelated entry is left untouched.
 */
#include "app/move/AutostartEntry.h"

#include <sys/stat.h>

#include "support/Files.h"
#include "updates/DesktopEntry.h"

namespace velmora {

bool repointAutostartEntry(
    const std::filesystem::path& entry, const std::filesystem::path& from, const std::filesystem::path& to)
{
    const auto text = readFileIfExists(entry);
    if (!text)
        return false;
    const std::string oldProgram = "Exec=" + desktopExecArgument(from.string());
    std::string rewritten;
    bool inMainGroup = false;
    bool changed = false;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        const bool lastLine = end == std::string::npos;
        if (lastLine)
            end = text->size();
        std::string line = text->substr(start, end - start);
        // Each group header switches the flag, so an Exec line in a later group, such as a desktop
        // action, is not rewritten.
        if (line.starts_with('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && !changed && line.starts_with(oldProgram)
            && (line.size() == oldProgram.size() || line[oldProgram.size()] == ' ')) {
            // The tail after the old program is kept: "Exec=/a/v --x" becomes "Exec=/b/v --x". The
            // check for a following space or line end keeps /a/v from matching /a/v2.
            line = "Exec=" + desktopExecArgument(to.string()) + line.substr(oldProgram.size());
            changed = true;
        }
        rewritten += line;
        if (!lastLine)
            rewritten += '\n';
        start = end + 1;
    }
    if (!changed)
        return false;
    struct stat status { };
    // Carries the old permission bits over to the replacement, with 0644 if they cannot be read.
    const mode_t mode = ::stat(entry.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
    writeFileAtomically(entry, rewritten, mode);
    return true;
}

} // namespace velmora

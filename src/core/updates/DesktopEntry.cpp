/*
 * Builds the text of a freedesktop menu entry and writes it into the user's applications folder.
 * The name passes through the string escape alone; the program path is first quoted as a
 * command-line argument, then string-escaped, then has its percent signs doubled. The functions
 * share only the table of characters that force quotes and keep no state between calls.
 */
#include "updates/DesktopEntry.h"

#include "support/Files.h"

namespace velmora {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

} // namespace

std::string desktopStringValue(std::string_view text)
{
    std::string value;
    // A reader drops the spaces that open a value; an escaped one stays.
    if (!text.empty() && text.front() == ' ') {
        // Only the first of several spaces is escaped: it ends the run a reader would drop.
        value += "\\s";
        text.remove_prefix(1);
    }
    for (const char c : text) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string desktopExecArgument(std::string_view argument)
{
    std::string quoted;
    // An empty argument would vanish without quotes. A leading = forces them too, though kReserved
    // lacks it.
    if (argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos || argument.front() == '=') {
        quoted += '"';
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    std::string value;
    // Quoting must come first, so that its backslashes are doubled here: a$b becomes "a\$b" and
    // then "a\\$b".
    for (const char c : desktopStringValue(quoted)) {
        value += c;
        if (c == '%')
            value += '%'; // a field code otherwise
    }
    return value;
}

std::filesystem::path writeApplicationEntry(std::string_view bundleIdentifier, std::string_view appName,
    const std::filesystem::path& executable, const std::filesystem::path& dataHome)
{
    const auto folder = dataHome / "applications";
    createDirectories(folder, 0700);
    const auto path = folder / (std::string{bundleIdentifier} + ".desktop");
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Version=1.4\n"
                              "Name="
        + desktopStringValue(appName) + "\n" + "Exec=" + desktopExecArgument(executable.string()) + "\n"
        + "Terminal=false\n"
          "Categories=Utility;Accessibility;\n"
          "StartupNotify=true\n";
    writeFileAtomically(path, entry, 0644);
    return path;
}

} // namespace velmora

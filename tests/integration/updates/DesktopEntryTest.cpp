#include "updates/DesktopEntry.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/Files.h"
#include "support/StandinProcess.h"
#include "support/TempDirectory.h"
#include "updates/InstallRoot.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The entry's Exec must name the installation's program exactly, wherever the home folder
// is: desktop-file-validate accepts it, and the shell's own reading of the quoted text
// gives back the path.
TEST(DesktopEntryTest, AnEntryForAnyInstallPathIsValidAndNamesThatPath)
{
    testing::TempDirectory folder;
    for (const char* home :
        {"plain", "with space", "it's", "say \"hi\"", "cost $5", "back`tick`", "back\\slash", "100%"}) {
        SCOPED_TRACE(home);
        const auto dataHome = folder / home / "share";
        const auto executable = InstallRoot{dataHome / "app.velmora.consumer"}.executable();
        const auto entry = writeApplicationEntry("app.velmora.consumer", "墨川 随心落笔", executable, dataHome);
        EXPECT_EQ(entry, dataHome / "applications/app.velmora.consumer.desktop");
        EXPECT_NO_THROW(runProgram({"desktop-file-validate", entry.string()}));

        // Undo the string escapes and the %% of the key, then let the shell split it.
        const auto text = readFileIfExists(entry).value_or("");
        const auto start = text.find("Exec=") + 5;
        std::string exec = text.substr(start, text.find('\n', start) - start);
        std::string unescaped;
        for (std::size_t i = 0; i < exec.size(); ++i) {
            if ((exec[i] == '\\' || exec[i] == '%') && i + 1 < exec.size() && exec[i + 1] == exec[i])
                ++i;
            unescaped += exec[i];
        }
        const auto script = folder / "split.sh";
        std::ofstream{script} << "for a in " << unescaped << "; do printf '%s' \"$a\" > '" << (folder / "out").string()
                              << "'; done\n";
        runProgram({"/bin/sh", script.string()});
        EXPECT_EQ(readFileIfExists(folder / "out"), executable.string());
    }
}

} // namespace
} // namespace velmora

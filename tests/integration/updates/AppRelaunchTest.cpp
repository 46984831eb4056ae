#include "system/AppRelaunch.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/ManualExecutor.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The relaunched program must start only once the caller is gone, wherever it lives and
// whatever its arguments hold: a probe in a folder named with a quote and a space records
// whether its starter still runs, and the arguments it received.
TEST(AppRelaunchTest, StartsTheProgramOnlyAfterTheCallerEndedWithItsArguments)
{
    testing::TempDirectory folder;
    const auto home = folder / "it's a \"dir\" $HOME";
    fs::create_directories(home);
    const auto probe = home / "probe";
    const auto record = folder / "record";
    std::ofstream{probe} << "#!/bin/sh\n"
                            "caller=$1; shift\n"
                            "state=$(sed -n 's/^.*) \\(.\\).*$/\\1/p' /proc/$caller/stat 2>/dev/null)\n"
                            "if [ -z \"$state\" ] || [ \"$state\" = Z ]; then echo gone; else echo running; fi > \""
            + record.string()
            + ".tmp\"\n"
              "for a in \"$@\"; do printf '[%s]' \"$a\" >> \""
            + record.string() + ".tmp\"; done\nmv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n";
    fs::permissions(probe, fs::perms::owner_all);

    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        ::close(release[1]);
        if (!AppRelaunch::start(probe, {std::to_string(::getpid()), "a b", "it's", "$(touch x)", "--flag"}))
            ::_exit(3);
        char byte = 0;
        (void)::read(release[0], &byte, 1); // lives until the test lets it go
        ::_exit(0);
    }
    ::close(release[0]);
    // The caller stays alive until its relaunch shell exists: a shell that did not wait
    // would start the probe while the caller still runs.
    ManualExecutor ui;
    const auto children = "/proc/" + std::to_string(caller) + "/task/" + std::to_string(caller) + "/children";
    EXPECT_TRUE(ui.runUntil([&] { return !readFileIfExists(children).value_or("").empty(); }));
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_TRUE(ui.runUntil([&] { return fs::exists(record); }));
    EXPECT_EQ(readFileIfExists(record), "gone\n[a b][it's][$(touch x)][--flag]");
    EXPECT_FALSE(fs::exists(home / "x"));
}

// A shell that cannot start leaves nothing to start the program again: the caller is told,
// so it keeps running instead of quitting into nothing.
TEST(AppRelaunchTest, ReportsAShellThatCannotStart)
{
    testing::TempDirectory folder;
    EXPECT_FALSE(AppRelaunch::startWith(folder / "no-shell", "/bin/true", {}));
}

} // namespace
} // namespace velmora

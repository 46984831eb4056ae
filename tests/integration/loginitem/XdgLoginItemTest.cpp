#include "system/XdgLoginItem.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/model/AppModel.h"
#include "support/Files.h"
#include "support/ManualExecutor.h"
#include "support/ModelHarness.h"
#include "support/StandinProcess.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBundle = "app.velmora.consumer";

// A program that writes the arguments it was started with, one per line, to "record"
// beside itself (found through $0, so no path is spliced into the script).
void writeProbe(const fs::path& program)
{
    fs::create_directories(program.parent_path());
    std::ofstream{program} << "#!/bin/sh\n"
                              "dir=$(dirname \"$0\")\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/record.tmp\"\n"
                              "mv \"$dir/record.tmp\" \"$dir/record\"\n";
    fs::permissions(program, fs::perms::owner_all);
}

// The entry of an installation under any folder name is valid, reads back as enabled,
// and the desktop's own launcher starts that program with the login flag.
TEST(XdgLoginItemTest, TheEntryForAnyInstallPathIsValidAndStartsThatProgramWithTheFlag)
{
    testing::TempDirectory folder;
    for (const char* name : {"plain", "with space", "it's", "say \"hi\"", "cost $5", "back`tick`", "back\\slash"}) {
        SCOPED_TRACE(name);
        const auto base = folder / name;
        const auto program = base / "current" / "bin" / "velmora";
        const auto record = program.parent_path() / "record";
        writeProbe(program);
        XdgLoginItem item{kBundle, "墨川 随心落笔", program, base / "config", {base / "etc"}};
        ASSERT_FALSE(item.enabled());

        item.setEnabled(true);
        EXPECT_TRUE(item.enabled());
        EXPECT_EQ(fs::status(item.entryPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        EXPECT_NO_THROW(runProgram({"desktop-file-validate", item.entryPath().string()}));

        runProgram({"gio", "launch", item.entryPath().string()});
        ManualExecutor wait;
        ASSERT_TRUE(wait.runUntil([&] { return fs::exists(record); }));
        EXPECT_EQ(readFileIfExists(record), "--autostart\n");

        item.setEnabled(false);
        EXPECT_FALSE(fs::exists(item.entryPath()));
        EXPECT_FALSE(item.enabled());
    }
}

// A folder name with "%" is written as the key requires ("%%"), but the desktop's launcher
// checks the unexpanded program name, so such an entry would never start: it must not
// read as enabled either.
TEST(XdgLoginItemTest, APercentInThePathIsWrittenEscaped)
{
    testing::TempDirectory folder;
    const auto program = folder / "100%" / "velmora";
    XdgLoginItem item{kBundle, "墨川", program, folder / "config", {}};
    item.setEnabled(true);
    EXPECT_NO_THROW(runProgram({"desktop-file-validate", item.entryPath().string()}));
    EXPECT_NE(readFileIfExists(item.entryPath()).value_or("").find("100%%"), std::string::npos);
    EXPECT_EQ(XdgLoginItem::execArguments("\"/a/100%%/velmora\" --autostart"),
        (std::vector<std::string>{"/a/100%/velmora", "--autostart"}));
}

struct EnabledCase {
    const char* name;
    const char* user; // the user's entry; nullptr: none
    const char* system; // a system entry of the same name; nullptr: none
    bool enabled;
};

class EnabledEntry : public ::testing::TestWithParam<EnabledCase> { };

// $P stands for the program's path quoted as the rules say, $U for it unquoted.
TEST_P(EnabledEntry, ReadsTheEntryTheDesktopWouldStart)
{
    const auto& c = GetParam();
    testing::TempDirectory folder;
    const auto program = folder / "my apps" / "velmora";
    const auto write = [&](const fs::path& base, std::string text) {
        if (const auto at = text.find("$P"); at != std::string::npos)
            text.replace(at, 2, "\"" + program.string() + "\"");
        if (const auto at = text.find("$U"); at != std::string::npos)
            text.replace(at, 2, program.string());
        fs::create_directories(base / "autostart");
        std::ofstream{base / "autostart" / (std::string{kBundle} + ".desktop")} << text;
    };
    if (c.user)
        write(folder / "config", c.user);
    if (c.system)
        write(folder / "etc", c.system);
    XdgLoginItem item{kBundle, "墨川", program, folder / "config", {folder / "etc"}};
    EXPECT_EQ(item.enabled(), c.enabled);
    EXPECT_FALSE(item.needsApproval());
}

#define ENTRY(lines) "[Desktop Entry]\nType=Application\nName=墨川\n" lines

INSTANTIATE_TEST_SUITE_P(XdgLoginItem, EnabledEntry,
    ::testing::Values(EnabledCase{"none", nullptr, nullptr, false},
        EnabledCase{"ours", ENTRY("Exec=$P --autostart\n"), nullptr, true},
        EnabledCase{"hidden", ENTRY("Exec=$P --autostart\nHidden=true\n"), nullptr, false},
        EnabledCase{"switched off", ENTRY("Exec=$P --autostart\nX-GNOME-Autostart-enabled=false\n"), nullptr, false},
        EnabledCase{"switched on", ENTRY("Exec=$P --autostart\nX-GNOME-Autostart-enabled=true\n"), nullptr, true},
        EnabledCase{"another program", ENTRY("Exec=/usr/bin/velmora --autostart\n"), nullptr, false},
        EnabledCase{"the path split by a missing quote", ENTRY("Exec=$U --autostart\n"), nullptr, false},
        EnabledCase{"a quote left open", ENTRY("Exec=\"/nowhere --autostart\n"), nullptr, false},
        EnabledCase{"no Exec", ENTRY(""), nullptr, false}, EnabledCase{"not an entry", "hello", nullptr, false},
        EnabledCase{"a system entry of ours", nullptr, ENTRY("Exec=$P --autostart\n"), true},
        EnabledCase{
            "ours hides the system one", ENTRY("Exec=$P\nHidden=true\n"), ENTRY("Exec=$P --autostart\n"), false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Removing our file would let a system entry of the same name start the application
// again: switching off hides it instead, and switching on overrides it.
TEST(XdgLoginItemTest, ASystemEntryIsHiddenNotLeftToStart)
{
    testing::TempDirectory folder;
    const auto program = folder / "velmora";
    const auto system = folder / "etc" / "autostart" / (std::string{kBundle} + ".desktop");
    fs::create_directories(system.parent_path());
    std::ofstream{system} << "[Desktop Entry]\nType=Application\nName=墨川\nExec=" << program.string()
                          << " --autostart\n";
    XdgLoginItem item{kBundle, "墨川", program, folder / "config", {folder / "nothing", folder / "etc"}};
    ASSERT_TRUE(item.enabled());

    item.setEnabled(false);
    EXPECT_FALSE(item.enabled());
    ASSERT_TRUE(fs::exists(item.entryPath()));
    EXPECT_NE(readFileIfExists(item.entryPath()).value_or("").find("\nHidden=true\n"), std::string::npos);
    EXPECT_NO_THROW(runProgram({"desktop-file-validate", item.entryPath().string()}));
    EXPECT_TRUE(fs::exists(system));

    item.setEnabled(true);
    EXPECT_TRUE(item.enabled());
    EXPECT_EQ(readFileIfExists(item.entryPath()).value_or("").find("Hidden"), std::string::npos);
}

// A file where the autostart folder should be cannot be written around, even by root: the
// change throws and the model says so, showing the state that holds.
TEST(XdgLoginItemTest, AnUnwritableFolderThrowsAndTheModelSaysSo)
{
    testing::ModelHarness h;
    const auto config = h.folder / "config";
    fs::create_directories(config);
    std::ofstream{config / "autostart"} << "not a folder";
    auto item = std::make_shared<XdgLoginItem>(
        kBundle, "墨川", h.folder / "velmora", config, std::vector<fs::path>{h.folder / "etc"});
    EXPECT_THROW(item->setEnabled(true), FileError);

    h.loginItemInUse = item;
    const auto model = h.make();
    model->setLaunch(true);
    EXPECT_FALSE(model->launchEnabled.get());
    EXPECT_EQ(model->launchNotice.get(), LaunchNotice::notUpdated);
}

TEST(XdgLoginItemTest, TheModelSwitchesTheRealEntry)
{
    testing::ModelHarness h;
    auto item = std::make_shared<XdgLoginItem>(
        kBundle, "墨川", h.folder / "velmora", h.folder / "config", std::vector<fs::path>{h.folder / "etc"});
    h.loginItemInUse = item;
    const auto model = h.make();
    model->setLaunch(true);
    EXPECT_TRUE(model->launchEnabled.get());
    EXPECT_TRUE(fs::exists(item->entryPath()));
    model->setLaunch(false);
    EXPECT_FALSE(model->launchEnabled.get());
    EXPECT_FALSE(fs::exists(item->entryPath()));
    EXPECT_EQ(model->launchNotice.get(), LaunchNotice::trayOnly);
}

} // namespace
} // namespace velmora

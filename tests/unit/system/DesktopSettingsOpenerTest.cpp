/*
 * Checks which settings program is chosen for a pane and with what argument. commandFor is given a
 * lookup function, and the tests pass one that knows only a fixed set of names, so the result does
 * not depend on what the machine has installed.
 */
#include "system/DesktopSettingsOpener.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

using Command = std::vector<std::string>;

// Finds the programs of `installed` under /usr/bin.
auto finder(std::set<std::string> installed)
{
    // The closure takes the set over, because the parameter is gone once finder has returned.
    return [installed = std::move(installed)](const std::string& name) -> std::optional<std::string> {
        if (!installed.contains(name))
            return std::nullopt;
        return "/usr/bin/" + name;
    };
}

TEST(DesktopSettingsOpener, RunsTheFirstInstalledSettingsProgramByItsFullPath)
{
    struct Case {
        std::set<std::string> installed;
        SettingsPane pane;
        Command expected;
    };
    // With two candidates installed, gnome-control-center comes before systemsettings. It alone
    // gets an argument naming the pane. Without a known settings program the command is empty,
    // even if xdg-open or a shell is there.
    const std::vector<Case> cases{
        {{"gnome-control-center", "systemsettings"}, SettingsPane::microphone,
            {"/usr/bin/gnome-control-center", "sound"}},
        {{"gnome-control-center"}, SettingsPane::accessibility, {"/usr/bin/gnome-control-center", "universal-access"}},
        {{"gnome-control-center"}, SettingsPane::screenCapture, {"/usr/bin/gnome-control-center", "privacy"}},
        {{"systemsettings", "xfce4-settings-manager"}, SettingsPane::microphone, {"/usr/bin/systemsettings"}},
        {{"lxqt-config"}, SettingsPane::screenCapture, {"/usr/bin/lxqt-config"}},
        {{}, SettingsPane::microphone, {}},
        {{"xdg-open", "sh"}, SettingsPane::microphone, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopSettingsOpener::commandFor(c.pane, finder(c.installed)), c.expected);
}

} // namespace
} // namespace velmora

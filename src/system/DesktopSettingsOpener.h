#pragma once

#include "SettingsOpener.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Starts the desktop's settings program found on PATH: GNOME's control centre at the
// matching panel, else the settings program of KDE, Xfce, MATE or LXQt at its start page.
// The program runs directly (no shell) with fixed arguments and is not waited for.
class DesktopSettingsOpener final : public SettingsOpener {
public:
    bool open(SettingsPane pane) override;

    // The command line for `pane` given the programs found by `find` (a name to its full
    // path, or nothing), in the order of preference; empty when none is installed.
    template <typename Find> [[nodiscard]] static std::vector<std::string> commandFor(SettingsPane pane, Find&& find)
    {
        for (const auto& candidate : candidates(pane)) {
            if (const std::optional<std::string> path = find(candidate.front())) {
                auto command = candidate;
                command.front() = *path;
                return command;
            }
        }
        return {};
    }

private:
    [[nodiscard]] static std::vector<std::vector<std::string>> candidates(SettingsPane pane);
};

} // namespace velmora

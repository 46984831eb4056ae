/*
 * Opens the desktop's settings by trying a fixed list of programs in order and spawning the first
 * one found on PATH. The lookup swaps the program's bare name for its full path and keeps its
 * arguments, so with only xfce4-settings-manager installed the command is that one path, without a
 * panel.
 */
#include "DesktopSettingsOpener.h"

#include <glib.h>

namespace velmora {

std::vector<std::vector<std::string>> DesktopSettingsOpener::candidates(SettingsPane pane)
{
    // GNOME's panels by name; the others open at their start page.
    std::string panel;
    switch (pane) {
    case SettingsPane::microphone:
        panel = "sound";
        break;
    case SettingsPane::accessibility:
        panel = "universal-access";
        break;
    case SettingsPane::screenCapture:
        panel = "privacy";
        break;
    }
    return {
        {"gnome-control-center", panel},
        {"systemsettings"},
        {"xfce4-settings-manager"},
        {"mate-control-center"},
        {"lxqt-config"},
    };
}

bool DesktopSettingsOpener::open(SettingsPane pane)
{
    const auto command = commandFor(pane, [](const std::string& name) -> std::optional<std::string> {
        gchar* found = g_find_program_in_path(name.c_str());
        if (!found)
            return std::nullopt;
        // Copied because GLib allocated the result, which g_free must release.
        std::string path{found};
        g_free(found);
        return path;
    });
    if (command.empty())
        return false;
    // These pointers borrow the strings in `command`, which must stay alive and unchanged until
    // the spawn call returns.
    std::vector<gchar*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& argument : command)
        argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Full path, no shell; the child is reaped by GLib.
    const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, nullptr,
        &error);
    if (error)
        g_error_free(error);
    // True means only that the process started, not that a panel appeared.
    return started == TRUE;
}

} // namespace velmora

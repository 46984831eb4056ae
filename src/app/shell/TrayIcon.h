#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// The tray item's icon as the StatusNotifier protocol carries it: a name looked up in a
// folder the item names, or in the desktop's icon theme when the folder is empty.
struct TrayIcon {
    std::string name;
    std::filesystem::path folder;
    bool operator==(const TrayIcon&) const = default;
};

inline constexpr std::string_view kFallbackTrayIcon = "audio-input-microphone-symbolic";

// "feather" from <resources>/Interface/assets when feather.png there loads as an image;
// otherwise the theme's microphone symbol.
[[nodiscard]] TrayIcon trayIcon(const std::filesystem::path& resources);

} // namespace velmora

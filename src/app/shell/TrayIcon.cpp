/*
 * Chooses the tray icon by decoding the bundled picture, so a missing or damaged file leads to the
 * theme's symbol.
 */
#include "app/shell/TrayIcon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "system/GlibPtr.h"

namespace velmora {

namespace {

bool loadsAsImage(const std::filesystem::path& file)
{
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (error)
        g_error_free(error);
    if (!image)
        return false;
    g_object_unref(image);
    return true;
}

} // namespace

TrayIcon trayIcon(const std::filesystem::path& resources)
{
    const auto folder = resources / "Interface" / "assets";
    // With an empty resource path the joined folder would be relative to the working directory.
    if (!resources.empty() && loadsAsImage(folder / "feather.png"))
        return TrayIcon{"feather", folder};
    return TrayIcon{std::string{kFallbackTrayIcon}, {}};
}

} // namespace velmora

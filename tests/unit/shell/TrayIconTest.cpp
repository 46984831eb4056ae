/*
 * Checks which tray icon is chosen and whether the picture can be seen on a panel. trayIcon()
 * takes the resource folder and gives an icon name with the folder it lies in, or the fallback
 * name with an empty folder when the feather does not load. The last test measures the real
 * picture's pixels against four panel colours. VELMORA_TEST_FEATHER must hold the path of that
 * picture.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "app/shell/TrayIcon.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

// What lies at the feather's path. With notAnImage a file is there but cannot be read as a
// picture, so a mere check for existence would not pass.
enum class Feather { absent, notAnImage, real };

struct IconCase {
    const char* name;
    Feather feather;
    bool feathered;
};

class TrayIconChoice : public ::testing::TestWithParam<IconCase> { };

TEST_P(TrayIconChoice, UsesTheFeatherOnlyWhenItLoads)
{
    const auto& c = GetParam();
    testing::TempDirectory resources;
    const auto assets = resources.path() / "Interface" / "assets";
    std::filesystem::create_directories(assets);
    if (c.feather == Feather::notAnImage)
        std::ofstream{assets / "feather.png"} << "not a picture";
    if (c.feather == Feather::real)
        std::filesystem::copy_file(std::getenv("VELMORA_TEST_FEATHER"), assets / "feather.png");

    const auto icon = trayIcon(resources.path());
    if (c.feathered)
        EXPECT_EQ(icon, (TrayIcon{"feather", assets}));
    else
        EXPECT_EQ(icon, (TrayIcon{std::string{kFallbackTrayIcon}, {}}));
}

INSTANTIATE_TEST_SUITE_P(Tray, TrayIconChoice,
    ::testing::Values(IconCase{"Missing", Feather::absent, false}, IconCase{"Broken", Feather::notAnImage, false},
        IconCase{"Real", Feather::real, true}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(TrayIconChoice, NoResourceFolderFallsBack)
{
    EXPECT_EQ(trayIcon({}), (TrayIcon{std::string{kFallbackTrayIcon}, {}}));
}

// Relative luminance of an sRGB colour (0 black, 1 white).
double luminance(double red, double green, double blue)
{
    // Undoes the sRGB curve, because the weights below apply to linear light. A channel of 43 is
    // 0.169 of the range and comes out as about 0.024.
    const auto linear = [](double channel) {
        channel /= 255.0;
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

// Nothing tints the icon for the panel here: drawn on a dark panel as on a light one, a
// good part of it must stand out from the panel (a contrast of 3:1 at least), or the user
// cannot find the item.
TEST(TrayIconChoice, TheFeatherStandsOutOnDarkAndLightPanels)
{
    // GLib expects the error pointer to be null before the call.
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(std::getenv("VELMORA_TEST_FEATHER"), &error);
    ASSERT_NE(image, nullptr) << (error ? error->message : "");
    // The loop steps 4 bytes per pixel and reads alpha from the fourth, which holds only for a
    // picture with an alpha channel.
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    // Rows can be padded at their end, so a row's start is found by the stride and not by width *
    // 4.
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);

    const struct {
        const char* panel;
        double red, green, blue;
    } panels[]
        = {{"dark grey", 43, 43, 43}, {"black", 0, 0, 0}, {"light grey", 242, 242, 242}, {"white", 255, 255, 255}};
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.panel);
        const double ground = luminance(panel.red, panel.green, panel.blue);
        int drawn = 0;
        int standingOut = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const guchar* pixel = pixels + y * stride + x * 4;
                const double alpha = pixel[3] / 255.0;
                // Pixels less than half opaque do not count as drawn; soft edges would otherwise
                // lower the share that stands out.
                if (alpha < 0.5)
                    continue;
                ++drawn;
                // Mixes the pixel with the panel behind it, as the user sees it: 200 at alpha 0.6
                // over 43 gives 120 + 17.2 = 137.2.
                const auto over = [&](int channel, double back) { return pixel[channel] * alpha + back * (1 - alpha); };
                const double shown = luminance(over(0, panel.red), over(1, panel.green), over(2, panel.blue));
                // The lighter value goes on top, so the ratio is at least 1 on any panel. Against
                // white, 3:1 needs a luminance of at most 0.3 (1.05 / 0.35); against black, at
                // least 0.1 (0.15 / 0.05).
                const double contrast = (std::max(shown, ground) + 0.05) / (std::min(shown, ground) + 0.05);
                standingOut += contrast >= 3.0 ? 1 : 0;
            }
        }
        // A fully transparent picture would otherwise pass the next check with 0 >= 0.
        ASSERT_GT(drawn, 0);
        // One drawn pixel in four is enough; multiplying avoids the rounding of an integer
        // division.
        EXPECT_GE(standingOut * 4, drawn) << standingOut << " of " << drawn << " drawn pixels stand out";
    }
    g_object_unref(image);
}

} // namespace
} // namespace velmora

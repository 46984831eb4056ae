#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/shell/TrayIcon.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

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

} // namespace
} // namespace velmora

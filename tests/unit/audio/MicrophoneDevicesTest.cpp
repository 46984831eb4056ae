/*
 * Checks how a sound server's input sources become the list of microphones to choose from.
 * MicrophoneDevices::sorted drops monitor sources, orders the rest by name and keeps index, uid
 * and name for each; names reduces the result to what the order is judged by.
 */
#include "audio/MicrophoneDevices.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

std::vector<std::string> names(const std::vector<MicrophoneDevice>& devices)
{
    std::vector<std::string> result;
    for (const auto& device : devices)
        result.push_back(device.name);
    return result;
}

TEST(MicrophoneDevicesTest, SortsNamesAsAFileManagerAndLeavesMonitorsOut)
{
    // Letter case and accents do not decide the order and digits compare as numbers: É sorts as E,
    // so "Ech" precedes "Éco", and 2, 3, 10 stay in that order although "10" precedes "2" as text.
    const std::vector<InputSource> sources{
        {7, "usb10", "USB Mic 10", false},
        {3, "builtin.monitor", "Monitor of Built-in Audio", true},
        {4, "usb2", "USB Mic 2", false},
        {9, "usb3", "usb mic 3", false},
        {1, "builtin", "Built-in Audio", false},
        {2, "headset", "Écouteurs", false},
        {5, "echo", "Echo-Cancel Source", false},
    };
    const auto sorted = MicrophoneDevices::sorted(sources);
    EXPECT_EQ(names(sorted),
        (std::vector<std::string>{
            "Built-in Audio", "Echo-Cancel Source", "Écouteurs", "USB Mic 2", "usb mic 3", "USB Mic 10"}));
    EXPECT_EQ(sorted.front(), (MicrophoneDevice{1, "builtin", "Built-in Audio"})) << "id is the index, uid the name";
}

TEST(MicrophoneDevicesTest, EqualNamesKeepTheServersOrder)
{
    // The uids b, a, c are not alphabetical, so a tie broken by uid would show.
    const std::vector<InputSource> sources{
        {1, "b", "Mic", false},
        {2, "a", "mic", false},
        {3, "c", "MIC", false},
        {0, "z", "Alpha", false},
    };
    const auto sorted = MicrophoneDevices::sorted(sources);
    std::vector<std::string> uids;
    for (const auto& device : sorted)
        uids.push_back(device.uid);
    EXPECT_EQ(uids, (std::vector<std::string>{"z", "b", "a", "c"}));
}

TEST(MicrophoneDevicesTest, NoSourcesOrOnlyMonitorsGiveAnEmptyList)
{
    EXPECT_TRUE(MicrophoneDevices::sorted({}).empty());
    EXPECT_TRUE(MicrophoneDevices::sorted({{1, "out.monitor", "Monitor", true}}).empty());
}

} // namespace
} // namespace velmora

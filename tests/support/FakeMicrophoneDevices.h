#pragma once

#include <utility>
#include <vector>

#include "audio/MicrophoneDevices.h"

namespace velmora::testing {

// The inputs the test plugs in and pulls out; each change is told as the real list tells it.
class FakeMicrophoneDevices final : public MicrophoneDevices {
public:
    [[nodiscard]] std::vector<MicrophoneDevice> available() override
    {
        ++reads;
        return devices;
    }

    void plug(MicrophoneDevice device)
    {
        devices.push_back(std::move(device));
        if (onChange)
            onChange();
    }
    void unplug(const std::string& uid)
    {
        std::erase_if(devices, [&](const auto& device) { return device.uid == uid; });
        if (onChange)
            onChange();
    }

    std::vector<MicrophoneDevice> devices;
    int reads = 0;
};

} // namespace velmora::testing

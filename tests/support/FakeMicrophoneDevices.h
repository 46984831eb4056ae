#pragma once

#include <string>
#include <utility>
#include <vector>

#include "audio/MicrophoneDevices.h"

namespace velmora::testing {

// The inputs the test plugs in and pulls out, published as the real list publishes them.
// The list starts known and empty; `forget` makes it unknown again, as while no sound
// server answers.
class FakeMicrophoneDevices final : public MicrophoneDevices {
public:
    FakeMicrophoneDevices() { publish(std::vector<MicrophoneDevice>{}); }

    void set(std::vector<MicrophoneDevice> devices) { publish(std::move(devices)); }
    void plug(MicrophoneDevice device)
    {
        auto devices = inputs().get().value_or(std::vector<MicrophoneDevice>{});
        devices.push_back(std::move(device));
        publish(std::move(devices));
    }
    void unplug(const std::string& uid)
    {
        auto devices = inputs().get().value_or(std::vector<MicrophoneDevice>{});
        std::erase_if(devices, [&](const auto& device) { return device.uid == uid; });
        publish(std::move(devices));
    }
    void forget() { publish(std::nullopt); }
};

} // namespace velmora::testing

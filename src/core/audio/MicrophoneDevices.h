#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// An audio input the user can choose. `uid` is what the preference "microphone-uid"
// stores and what the capture is told to use.
struct MicrophoneDevice {
    std::uint32_t id = 0; // the sound server's index, valid while the input stays plugged in
    std::string uid = {}; // the input's persistent name
    std::string name = {}; // shown to the user
    bool operator==(const MicrophoneDevice&) const = default;
};

// One input as the sound server reports it, before filtering.
struct InputSource {
    std::uint32_t index = 0;
    std::string name = {};
    std::string description = {};
    bool monitor = false; // the sound of an output played back as an input: nothing to dictate into
    bool operator==(const InputSource&) const = default;
};

// The inputs the user may choose from, kept current as inputs come and go.
class MicrophoneDevices {
public:
    virtual ~MicrophoneDevices() = default;

    // The inputs that record, sorted by name. Never fails: a sound server that cannot be
    // asked gives fewer inputs or none. Called on the UI executor, often.
    [[nodiscard]] virtual std::vector<MicrophoneDevice> available() = 0;

    // Told on the UI executor when an input was added, removed or changed, so the page can
    // show the new list.
    std::function<void()> onChange;

    // The sources that can record (monitors left out), ordered by name as a file manager
    // orders them: numbers by value, letter case and accents not deciding, equal names
    // kept in the server's order. Pure.
    [[nodiscard]] static std::vector<MicrophoneDevice> sorted(const std::vector<InputSource>& sources);
};

} // namespace velmora

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Published.h"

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

// The inputs the user may choose from, as the sound server last told them. A backend keeps
// the list from the server's events and publishes it on the UI executor, so that reading it
// never waits for the server (a restarted server once held the UI thread for seconds).
class MicrophoneDevices {
public:
    using List = std::optional<std::vector<MicrophoneDevice>>;

    virtual ~MicrophoneDevices() = default;

    // The inputs that record, sorted by name; nullopt while the list is not known (before the
    // server's first answer, and while no server answers), which is not "nothing plugged in".
    // Read and announced on the UI executor.
    [[nodiscard]] const Published<List>& inputs() const noexcept { return m_inputs; }
    // Announced before every new list.
    [[nodiscard]] ChangeSignal& changed() noexcept { return m_changed; }

    // The sources that can record (monitors left out), ordered by name as a file manager
    // orders them: numbers by value, letter case and accents not deciding, equal names
    // kept in the server's order. Pure.
    [[nodiscard]] static std::vector<MicrophoneDevice> sorted(const std::vector<InputSource>& sources);

protected:
    // UI executor. An equal list is no news and is not announced.
    void publish(List inputs)
    {
        if (inputs != m_inputs.get())
            m_inputs = std::move(inputs);
    }

private:
    ChangeSignal m_changed;
    Published<List> m_inputs{m_changed};
};

} // namespace velmora

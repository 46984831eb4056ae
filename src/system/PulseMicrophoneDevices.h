#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/MicrophoneDevices.h"
#include "runtime/Asio.h"

namespace velmora {

class PulseConnection;

// The sound server's inputs, monitors left out: `id` is the source's index, `uid` its name
// and `name` its description. The list is kept from the server's source events, so
// `available()` answers from memory; it waits only for the first complete list of a
// connection (the first call, and the first after the server came back), since an empty
// answer would make a chosen microphone look unplugged.
class PulseMicrophoneDevices final : public MicrophoneDevices {
public:
    PulseMicrophoneDevices(asio::any_io_executor ui, std::shared_ptr<PulseConnection> connection);
    ~PulseMicrophoneDevices() override;

    [[nodiscard]] std::vector<MicrophoneDevice> available() override;

    struct Cache; // the list as last received, shared with the requests on their way

private:
    void reloadLocked();

    asio::any_io_executor m_ui;
    std::shared_ptr<PulseConnection> m_connection;
    std::shared_ptr<Cache> m_cache;
    std::uint64_t m_listener = 0;
};

} // namespace velmora

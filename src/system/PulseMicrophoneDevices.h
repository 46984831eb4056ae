#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/MicrophoneDevices.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

namespace velmora {

class PulseConnection;

// The sound server's inputs, monitors left out: `id` is the source's index, `uid` its name
// and `name` its description. The list is asked for whenever the connection becomes ready
// and again on every source event; each complete answer is published on the UI executor.
// Nothing here waits on the UI executor: connecting (at construction, and again after the
// server went away, every `kReconnectInterval` until one answers) runs on `blocking`.
// While no server answers the list is unknown.
class PulseMicrophoneDevices final : public MicrophoneDevices {
public:
    static constexpr auto kReconnectInterval = std::chrono::seconds{2};

    PulseMicrophoneDevices(asio::any_io_executor ui, asio::any_io_executor blocking, MonotonicClock& clock,
        std::shared_ptr<PulseConnection> connection);
    ~PulseMicrophoneDevices() override;

    struct Cache; // the answers on their way, shared with the requests

private:
    void reloadLocked();
    void keepConnected();

    asio::any_io_executor m_ui;
    asio::any_io_executor m_blocking;
    MonotonicClock& m_clock;
    std::shared_ptr<PulseConnection> m_connection;
    std::shared_ptr<Cache> m_cache;
    std::uint64_t m_listener = 0;
    Task<void> m_connecting;
};

} // namespace velmora

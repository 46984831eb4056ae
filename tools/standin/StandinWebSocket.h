#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Asio.h"

namespace velmora::standin {

struct StandinRequest;

struct StandinFrame {
    bool text = true; // false: binary
    std::string payload;
};

// One accepted WebSocket connection, without Beast in sight, for the stream routes (the
// voice stream). Used on the server's thread by one handler at a time.
class StandinWebSocket {
public:
    virtual ~StandinWebSocket() = default;

    // The next message; none once the client has closed the stream or the connection broke.
    [[nodiscard]] virtual Awaitable<std::optional<StandinFrame>> read() = 0;
    // Throws std::runtime_error when the connection is gone.
    [[nodiscard]] virtual Awaitable<void> write(StandinFrame frame) = 0;
    // Sends a close frame with `code` and waits for the client's answer.
    [[nodiscard]] virtual Awaitable<void> close(int code) = 0;
    // The code the client closed with, once read() has returned none after a close frame.
    [[nodiscard]] virtual std::optional<int> closeCode() const = 0;
    // Ends the connection at once, without a close frame (a scripted failure).
    virtual void drop() = 0;
    // Waits `delay` on the server's thread without reading: a service that takes its time.
    [[nodiscard]] virtual Awaitable<void> pause(std::chrono::milliseconds delay) = 0;
};

// Serves one upgraded connection until it returns; the connection is closed after it.
// `request` is the upgrade request, for the handler's own checks.
using StreamHandler = std::function<Awaitable<void>(std::shared_ptr<StandinWebSocket> socket, StandinRequest request)>;

} // namespace velmora::standin

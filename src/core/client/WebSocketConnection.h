#pragma once

#include <cstddef>
#include <string>

#include "runtime/Asio.h"

namespace velmora {

struct WebSocketMessage {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    std::string payload = {};

    bool operator==(const WebSocketMessage&) const = default;
};

// One WebSocket of a service session, made unopened by HttpTransport::makeWebSocket: the
// seam between the voice stream connection and the network. Its operations run on
// executor(), a strand of its own; call and await them there. Failures are TransportError.
// Cancelling an awaiting task ends that wait at once with Cancelled without disturbing the
// socket: a read's message is kept for the next read, a write that has begun completes
// and one not yet begun is not sent, and an open is abandoned (the socket is closed).
class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;

    [[nodiscard]] virtual asio::any_io_executor executor() const = 0;

    // Connects, secures (wss) and upgrades to the URL given at creation. The upgrade
    // request carries nothing of the client's: no credentials, cookies or tokens. Once.
    [[nodiscard]] virtual Awaitable<void> open() = 0;

    // The next message, after open. One read at a time. A message longer than `maxBytes`
    // fails with replyTooLarge once that many bytes have arrived; the rest is not read.
    // A close from the peer, and the end of the connection, fail with connectionLost.
    [[nodiscard]] virtual Awaitable<WebSocketMessage> read(std::size_t maxBytes) = 0;

    // Sends one message, after open; writes go out whole, in the order they were called.
    [[nodiscard]] virtual Awaitable<void> write(WebSocketMessage message) = 0;

    // Starts the closing handshake with `code` and returns at once; the connection ends
    // when the peer answers or after a short grace. Only the first call counts; reads and
    // writes waiting or made afterwards fail. Callable from any thread.
    virtual void close(int code) noexcept = 0;
};

} // namespace velmora

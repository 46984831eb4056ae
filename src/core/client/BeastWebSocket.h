#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/url/url.hpp>

#include "runtime/Asio.h"

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace velmora {

class BeastWebSocketStream;
class WebSocketConnection;

// The WebSocket of BeastHttpTransport, kept out of the header so that only
// BeastWebSocket.cpp compiles Beast's WebSocket. `tls` gives the session's TLS context
// when a "wss" stream opens (on the background executor), so the stream is verified
// exactly as the session's requests are (trust store, peer and host name, SNI). `connectTimeout` bounds opening
// (resolve, connect, TLS, upgrade); `online` is the path monitor's verdict, read when a name does not resolve.
[[nodiscard]] std::shared_ptr<WebSocketConnection> makeBeastWebSocket(asio::any_io_executor background,
    std::function<std::shared_ptr<asio::ssl::context>()> tls, std::chrono::milliseconds connectTimeout,
    std::function<bool()> online, boost::urls::url url);

// The same WebSocket over a stream that `makeStream` gives, already connected: opening only
// upgrades it. For reading bytes from memory (the fuzz target); the stream is made on the
// connection's strand, which it gets.
using BeastWebSocketStreamMaker = std::function<std::unique_ptr<BeastWebSocketStream>(asio::any_io_executor strand)>;
[[nodiscard]] std::shared_ptr<WebSocketConnection> makeBeastWebSocketOver(asio::any_io_executor background,
    BeastWebSocketStreamMaker makeStream, std::chrono::milliseconds connectTimeout, boost::urls::url url);

} // namespace velmora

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

class WebSocketConnection;

// The WebSocket of BeastHttpTransport, kept out of the header so that only
// BeastWebSocket.cpp compiles Beast's WebSocket. `tls` gives the session's TLS context
// when a "wss" stream opens (on the background executor), so the stream is verified
// exactly as the session's requests are (trust store, peer and host name, SNI). `connectTimeout` bounds opening (resolve, connect, TLS, upgrade);
// `online` is the path monitor's verdict, read when a name does not resolve.
[[nodiscard]] std::shared_ptr<WebSocketConnection> makeBeastWebSocket(asio::any_io_executor background,
    std::function<std::shared_ptr<asio::ssl::context>()> tls, std::chrono::milliseconds connectTimeout, std::function<bool()> online,
    boost::urls::url url);

} // namespace velmora

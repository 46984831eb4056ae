#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/Asio.h"

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace velmora {

// The Beast WebSocket stream under BeastWebSocket, behind an interface so that each of
// Beast's two stream types is compiled in a unit of its own (BeastWebSocketPlain.cpp,
// BeastWebSocketSecure.cpp) and the connection's logic in a third that compiles no
// WebSocket stream at all. Every call is made on the connection's strand.
class BeastWebSocketStream {
public:
    using Done = std::function<void(const boost::system::error_code&)>;

    virtual ~BeastWebSocketStream() = default;

    // The TCP socket underneath: connected by the caller, closed to cut everything short.
    [[nodiscard]] virtual asio::ip::tcp::socket& tcp() = 0;
    // The TLS handshake, for the secure stream: SNI for a name, peer and host-name
    // verification. Throws TransportError secureConnectionFailed when SNI cannot be set.
    [[nodiscard]] virtual Awaitable<boost::system::error_code> handshakeTls(const std::string& host, bool isName) = 0;
    // The HTTP upgrade, with Beast's own message limit and fragmentation switched off.
    [[nodiscard]] virtual Awaitable<boost::system::error_code> upgrade(
        const std::string& hostHeader, const std::string& target)
        = 0;

    // At most `limit` more bytes of the current message into `buffer`.
    virtual void readSome(boost::beast::flat_buffer& buffer, std::size_t limit, Done done) = 0;
    [[nodiscard]] virtual bool isMessageDone() const = 0;
    [[nodiscard]] virtual bool gotText() const = 0;
    [[nodiscard]] virtual std::uint16_t closeCode() const = 0; // the peer's, once it closed

    // One whole message; `payload` stays valid until `done`.
    virtual void write(bool text, asio::const_buffer payload, Done done) = 0;
    virtual void close(std::uint16_t code, Done done) = 0;
};

[[nodiscard]] std::unique_ptr<BeastWebSocketStream> makePlainWebSocketStream(asio::any_io_executor strand);
// `tls` must outlive the stream.
[[nodiscard]] std::unique_ptr<BeastWebSocketStream> makeSecureWebSocketStream(
    asio::any_io_executor strand, asio::ssl::context& tls);

} // namespace velmora

// Beast's WebSocket over TLS, in a unit of its own (see BeastWebSocketStream.h).
#include "client/BeastWebSocketStream.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "client/BeastWebSocketStreamImpl.h"
#include "client/TlsHandshake.h"

namespace velmora {

namespace {

namespace ssl = asio::ssl;

class SecureStream final : public detail::BeastWebSocketStreamOn<ssl::stream<asio::ip::tcp::socket>> {
public:
    // Both arguments pass through the base's forwarding constructor and the WebSocket stream to
    // the TLS stream, which is built from them.
    SecureStream(asio::any_io_executor strand, ssl::context& tls) : BeastWebSocketStreamOn(std::move(strand), tls) { }

    // The first step down leaves the WebSocket layer for TLS, the second leaves TLS for TCP.
    asio::ip::tcp::socket& tcp() override { return m_socket.next_layer().next_layer(); }

    Awaitable<boost::system::error_code> handshakeTls(const std::string& host, bool isName) override
    {
        // Runs on the TLS layer itself, and must succeed before upgrade(), whose HTTP bytes travel
        // through that layer.
        co_return co_await clientHandshake(m_socket.next_layer(), host, isName);
    }
};

} // namespace

std::unique_ptr<BeastWebSocketStream> makeSecureWebSocketStream(asio::any_io_executor strand, ssl::context& tls)
{
    return std::make_unique<SecureStream>(std::move(strand), tls);
}

} // namespace velmora

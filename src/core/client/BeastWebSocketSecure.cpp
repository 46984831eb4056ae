// Beast's WebSocket over TLS, in a unit of its own (see BeastWebSocketStream.h).
#include "client/BeastWebSocketStream.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "client/BeastWebSocketStreamImpl.h"
#include "service/TransportError.h"

namespace velmora {

namespace {

namespace ssl = asio::ssl;

class SecureStream final : public detail::BeastWebSocketStreamOn<ssl::stream<asio::ip::tcp::socket>> {
public:
    SecureStream(asio::any_io_executor strand, ssl::context& tls) : BeastWebSocketStreamOn(std::move(strand), tls) { }

    asio::ip::tcp::socket& tcp() override { return m_socket.next_layer().next_layer(); }

    Awaitable<boost::system::error_code> handshakeTls(const std::string& host, bool isName) override
    {
        auto& tls = m_socket.next_layer();
        // SNI carries names only; an address literal is verified against the certificate's
        // IP entries instead.
        if (isName && SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1)
            throw TransportError{TransportError::Kind::secureConnectionFailed, "cannot set the server name"};
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification{host});
        auto [error] = co_await tls.async_handshake(
            ssl::stream_base::client, asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{}));
        co_return error;
    }
};

} // namespace

std::unique_ptr<BeastWebSocketStream> makeSecureWebSocketStream(asio::any_io_executor strand, ssl::context& tls)
{
    return std::make_unique<SecureStream>(std::move(strand), tls);
}

} // namespace velmora

/*
 * Runs the client side of a TLS handshake; name, certificate checks and session are set first
 * because the handshake uses them. Failure comes back as an error code.
 */
#include "client/TlsHandshake.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

namespace velmora {

Awaitable<boost::system::error_code> clientHandshake(
    TlsSocket& tls, const std::string& host, bool isName, SSL_SESSION* resume)
{
    // Server name indication carries host names, not IP addresses.
    if (isName && SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1)
        co_return asio::error::invalid_argument;
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification{host});
    // Only an offer: the server may still choose a full handshake.
    if (resume)
        SSL_set_session(tls.native_handle(), resume);
    auto [error] = co_await tls.async_handshake(
        asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{}));
    co_return error;
}

} // namespace velmora

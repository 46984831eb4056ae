#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/types.h>

#include "runtime/Asio.h"

namespace velmora {

using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

// The client's TLS handshake on a connected socket, the one way every connection of ours
// makes it: the server is named by SNI when `host` is a name (an address literal is
// matched against the certificate's IP entries instead), its certificate chain must
// verify against the context's trust store and the certificate must name `host`.
// `resume`, when given, offers an earlier session with the same server (the socket takes
// its own reference). Returns the handshake's error; a server name OpenSSL refuses fails
// as invalid_argument before anything is sent.
[[nodiscard]] Awaitable<boost::system::error_code> clientHandshake(
    TlsSocket& tls, const std::string& host, bool isName, SSL_SESSION* resume = nullptr);

} // namespace velmora

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <boost/system/error_code.hpp>

#include "client/HttpTransport.h"
#include "runtime/Asio.h"

namespace velmora {

struct HttpSessionOptions {
    // How long opening a connection may take: name resolution, TCP connect and the TLS
    // handshake together. The request's own time-out bounds the whole exchange, this
    // phase included, so a lookup may wait its 65 s for the answer while a dead host
    // still fails after 10 s.
    std::chrono::milliseconds sessionTimeout = std::chrono::seconds{10};
    // Tests only: a PEM file of certificate authorities that replaces the system's trust
    // store. The application never sets it.
    std::optional<std::filesystem::path> trustAnchorsForTesting = {};
    // Whether the path monitor reports the computer online; it decides whether a failed
    // name resolution is notConnected or cannotFindHost. Empty: NetworkReachability::shared().
    std::function<bool()> isOnline = {};
};

// HTTP/1.1 on Boost.Beast: plain http (the endpoint rule allows it on loopback only) or
// https with OpenSSL, the system's trust store, peer and host-name verification and SNI.
// Every request opens its own connection on a strand of the background executor and
// closes it after the reply: no connection, TLS session, cookie or cache outlives a call.
// Redirects are not followed: a 3xx is a reply like any other. Its WebSockets (the voice
// stream) go through the same TLS context and connection limit.
class BeastHttpTransport final : public HttpTransport {
public:
    // Throws std::runtime_error when trustAnchorsForTesting cannot be loaded.
    explicit BeastHttpTransport(asio::any_io_executor background, HttpSessionOptions options = {});
    ~BeastHttpTransport() override;
    BeastHttpTransport(const BeastHttpTransport&) = delete;
    BeastHttpTransport& operator=(const BeastHttpTransport&) = delete;

    [[nodiscard]] Awaitable<HttpReply> send(HttpRequest request) override;
    // A Beast WebSocket with this session's TLS context and connection limit.
    [[nodiscard]] std::shared_ptr<WebSocketConnection> makeWebSocket(boost::urls::url url) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared; // also held by every exchange still running
};

// Where in an exchange a failure happened.
enum class TransferPhase { resolve, connect, handshake, transfer };

// How the transport names a socket, TLS or HTTP error: the Linux side of "not connected"
// and its neighbours (see TransportError::Kind). `online` is the path monitor's verdict,
// read only for a failed name resolution.
[[nodiscard]] TransportError::Kind classifyTransportError(
    TransferPhase phase, const boost::system::error_code& error, bool online);

} // namespace velmora

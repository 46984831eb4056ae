#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <boost/system/error_code.hpp>

#include "client/HttpTransport.h"
#include "runtime/Asio.h"

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace velmora {

struct HttpSessionOptions {
    // How long opening a connection may take: name resolution, TCP connect and the TLS
    // handshake together. The request's own time-out bounds the whole exchange, this
    // phase included, so a lookup may wait its 65 s for the answer while a dead host
    // still fails after 10 s.
    std::chrono::milliseconds sessionTimeout = std::chrono::seconds{10};
    // Tests only: a PEM file of certificate authorities that replaces the system's trust
    // store, in a TLS context of this session's own. The application never sets it.
    std::optional<std::filesystem::path> trustAnchorsForTesting = {};
    // Whether the path monitor reports the computer online; it decides whether a failed
    // name resolution is notConnected or cannotFindHost. Empty: NetworkReachability::shared().
    std::function<bool()> isOnline = {};
    // Connections kept open after a reply for the session's next requests, and how long
    // one may wait unused before it is closed.
    std::size_t maxIdleConnections = 4;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds{30};
    // A request that must not be sent twice takes a kept connection only when it has
    // waited less than this: well inside the idle limits servers commonly apply (5 s and
    // more), so the server has not begun to close it. Resendable requests take any.
    std::chrono::milliseconds freshIdle = std::chrono::seconds{4};
};

// What a session did with its connections, for tests and benchmarks.
struct HttpSessionCounters {
    std::size_t opened = 0; // TCP connections made
    std::size_t reused = 0; // requests sent on a kept connection
    std::size_t resumed = 0; // TLS handshakes that resumed an earlier session
    std::size_t discarded = 0; // kept connections found closed or unusable when taken
    std::size_t expired = 0; // kept connections closed after waiting idleTimeout unused
};

// HTTP/1.1 on Boost.Beast: plain http (the endpoint rule allows it on loopback only) or
// https with OpenSSL, the system's trust store, peer and host-name verification and SNI.
// Redirects are not followed: a 3xx is a reply like any other. No cookie or cache is kept.
//
// Threads: every socket and timer lives on the background executor. A new connection is
// opened, and its first request sent, on a strand of it (name resolution, the TLS
// handshake and its certificate checks never run on the caller's thread). A request on a
// kept connection is written and its reply read by the caller's own executor, its socket
// registered with the reactor of that executor's context (and left there for the next
// request), so the reply wakes no background thread on its way; TLS records of such a
// request are sealed and opened there too. Should that context end first, its kept
// connections go back to the background reactor.
// One timer per connection bounds both the running request and the idle wait; it is armed
// anew only when a deadline comes earlier than the one it already waits for.
//
// Connections: after a complete reply the server lets us keep, the connection waits in
// this session's own small pool (options above) for the next request to the same scheme,
// host and port; TLS sessions are resumed per session and server. A kept connection is
// checked before use, and one the server has closed, or that shows anything unread, is
// dropped. Requests that must not be sent twice (HttpRequest::resendable false) take only
// connections that have been idle briefly; no request is ever sent again here.
//
// All sessions share the process's one TLS context (trust store read once, off the UI
// executor); its WebSockets (the voice stream) go through the same context and
// connection limit, never through the pool.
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

    [[nodiscard]] HttpSessionCounters counters() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared; // also held by every exchange still running
};

// The process's TLS client context: TLS 1.2 and later, the system's trust store, peer
// verification. Built on first use, which BeastHttpTransport's constructor starts on the
// background executor; thread-safe.
[[nodiscard]] std::shared_ptr<asio::ssl::context> processTlsContext();
// The same rules over a PEM file of certificate authorities instead of the system's store,
// for tests. Throws std::runtime_error when the file cannot be loaded.
[[nodiscard]] std::shared_ptr<asio::ssl::context> tlsContextTrusting(const std::filesystem::path& trustAnchors);

// Where in an exchange a failure happened.
enum class TransferPhase { resolve, connect, handshake, transfer };

// How the transport names a socket, TLS or HTTP error: the Linux side of "not connected"
// and its neighbours (see TransportError::Kind). `online` is the path monitor's verdict,
// read only for a failed name resolution.
[[nodiscard]] TransportError::Kind classifyTransportError(
    TransferPhase phase, const boost::system::error_code& error, bool online);

} // namespace velmora

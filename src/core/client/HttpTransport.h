#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/url/url.hpp>

#include "runtime/Asio.h"
#include "service/TransportError.h"

namespace velmora {

class WebSocketConnection;

enum class HttpMethod { get, post, put, del };

[[nodiscard]] std::string_view methodName(HttpMethod method) noexcept; // "GET", "POST", "PUT", "DELETE"

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

// One request as it goes on the wire. The transport adds only what HTTP itself needs
// (Host, and Content-Length when there is a body); every other header is in `headers`.
struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    boost::urls::url url; // absolute: http or https, host, optional port, path
    std::vector<HttpHeader> headers = {};
    std::optional<std::string> body = {}; // none: no body at all
    std::chrono::milliseconds timeout{}; // the whole exchange, connection included
    std::size_t maxBodyBytes = 0; // a longer reply body is refused while it is read
    // The caller sends it again should the connection be lost (the lookups only): it may
    // go out on any kept connection. Other requests take only freshly used ones.
    bool resendable = false;
};

// The final reply: interim 1xx replies are skipped as HTTP requires, so `status` is 101
// or 200 and above. Its body never exceeds the request's `maxBodyBytes`.
struct HttpReply {
    int status = 0;
    std::string body = {};
};

// Sends one HTTP request and reads its reply: the seam between the service client and
// the network. An implementation may keep connections for its next requests, but never
// sends a request twice.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    // Awaited from a serial executor (the UI executor, a strand), which may run parts of the
    // exchange, and resumes there. Throws TransportError, or Cancelled when the awaiting
    // task is cancelled: the connection is then dropped at once.
    [[nodiscard]] virtual Awaitable<HttpReply> send(HttpRequest request) = 0;

    // A WebSocket to `url` ("ws" or "wss"), created but not opened, going through this
    // session's settings (trust, time-outs, no redirects). Nothing is sent. The default
    // throws std::logic_error: a transport of tests that has no use for streams.
    [[nodiscard]] virtual std::shared_ptr<WebSocketConnection> makeWebSocket(boost::urls::url url);
};

} // namespace velmora

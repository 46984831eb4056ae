/*
 * Holds the transport's WebSocket factory, which only throws, and the fixed names of HTTP methods
 * and transport error kinds. The names are views of string literals, so they stay valid for the
 * whole run and need no owner.
 */
#include "service/HttpTransport.h"

#include <stdexcept>

#include "service/WebSocketConnection.h"

namespace velmora {

std::shared_ptr<WebSocketConnection> HttpTransport::makeWebSocket(boost::urls::url url)
{
    // Throwing here means that a caller never receives a null connection; the message carries the
    // address that was asked for.
    throw std::logic_error{"this transport opens no WebSocket (" + std::string{url.buffer()} + ")"};
}

std::string_view methodName(HttpMethod method) noexcept
{
    switch (method) {
    case HttpMethod::get:
        return "GET";
    case HttpMethod::post:
        return "POST";
    case HttpMethod::put:
        return "PUT";
    case HttpMethod::del:
        return "DELETE";
    }
    // Reached when no case matches. Without a default label the compiler can warn about an
    // enumerator that has no case, so keep the fallback outside the switch.
    return "GET";
}

std::string_view kindName(TransportError::Kind kind) noexcept
{
    using Kind = TransportError::Kind;
    switch (kind) {
    case Kind::notConnected:
        return "notConnected";
    case Kind::cannotFindHost:
        return "cannotFindHost";
    case Kind::cannotConnect:
        return "cannotConnect";
    case Kind::timedOut:
        return "timedOut";
    case Kind::connectionLost:
        return "connectionLost";
    case Kind::secureConnectionFailed:
        return "secureConnectionFailed";
    case Kind::malformedReply:
        return "malformedReply";
    case Kind::replyTooLarge:
        return "replyTooLarge";
    case Kind::other:
        return "other";
    }
    return "other";
}

} // namespace velmora

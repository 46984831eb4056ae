/*
 * Gives transports without WebSocket support a default that throws, and maps request methods to
 * their HTTP names.
 */
#include "client/HttpTransport.h"

#include <stdexcept>

#include "client/WebSocketConnection.h"

namespace velmora {

std::shared_ptr<WebSocketConnection> HttpTransport::makeWebSocket(boost::urls::url url)
{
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
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "GET";
}

} // namespace velmora

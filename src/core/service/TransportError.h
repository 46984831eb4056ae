#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// A transfer that did not produce a usable reply: the transport's counterpart of the
// platform's URL-loading error. It never leaves the service client, which turns it into
// ConsumerServiceError; ServiceNotice knows it for callers that talk to a transport
// themselves.
class TransportError final : public std::runtime_error {
public:
    enum class Kind {
        // No usable network. On Linux: the network is unreachable or down (ENETUNREACH,
        // ENETDOWN), there is no route to the host (EHOSTUNREACH), or a host name could not
        // be resolved while the path monitor reports the computer offline. Resolution
        // failing while the monitor reports a path is cannotFindHost: then the name, or
        // its server, is at fault, not the user's network.
        notConnected,
        cannotFindHost,
        cannotConnect, // refused, or any other failure to open the connection
        timedOut, // the session's connection limit or the request's limit passed
        connectionLost, // the open connection broke before the whole reply arrived
        secureConnectionFailed, // TLS: handshake failed, untrusted certificate, wrong host name
        malformedReply, // what arrived is not an HTTP reply we can read
        replyTooLarge, // the body went past maxBodyBytes; reading stopped there
        other,
    };

    TransportError(Kind kind, const std::string& detail) : std::runtime_error{detail}, m_kind(kind) { }
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

[[nodiscard]] std::string_view kindName(TransportError::Kind kind) noexcept;

} // namespace velmora

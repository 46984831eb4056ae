/*
 * Gives each transport failure kind a fixed text spelled like its enumerator. The views point at
 * string literals, so they stay valid for the whole run.
 */
#include "service/TransportError.h"

namespace velmora {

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
    // Reached only by a value outside the enumeration, which reads as "other".
    return "other";
}

} // namespace velmora

/*
 * Chooses the user's text for a failed service call from the dynamic type of its error. The online
 * flag is tested first, then transport errors, then service errors, and the result is empty when
 * none of them fits. The exception_ptr overload rethrows to reach the error object and hands it to
 * the other overload. isUnreachable shares the test for service errors but takes no account of the
 * online flag.
 */
#include "service/ServiceNotice.h"

#include "service/ConsumerServiceError.h"
#include "service/NetworkReachability.h"
#include "service/TransportError.h"

namespace velmora::ServiceNotice {

namespace {

constexpr std::string_view kPlainOffline = "没有连接网络。请连上 Wi-Fi 或其他网络后再试。";

std::string offline(bool plain)
{
    return std::string{plain ? kPlainOffline : NetworkReachability::offlineNotice};
}

bool isServiceUnavailable(const ConsumerServiceError& error)
{
    // The code counts only together with the server kind; a server error with another code gets no
    // notice.
    return error.kind() == ConsumerServiceError::Kind::network
        || (error.kind() == ConsumerServiceError::Kind::server && error.code() == kServiceUnavailableCode);
}

} // namespace

std::optional<std::string> notice(const std::exception& error, bool online, bool plain)
{
    if (!online)
        return offline(plain);
    if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
        // The flag passed in can still say online when the call itself found no connection, so
        // this case gives the offline text too. A timedOut error, by contrast, gives the
        // unavailable text.
        if (transport->kind() == TransportError::Kind::notConnected)
            return offline(plain);
        return std::string{unavailable};
    }
    if (const auto* service = dynamic_cast<const ConsumerServiceError*>(&error);
        service && isServiceUnavailable(*service))
        return std::string{unavailable};
    return std::nullopt;
}

std::optional<std::string> notice(const std::exception_ptr& error, bool online, bool plain)
{
    if (!online)
        return offline(plain);
    // Rethrowing a null exception_ptr is undefined, so an empty one skips the rethrow and gives
    // nothing. An exception not derived from std::exception is swallowed below with the same
    // result.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return notice(thrown, online, plain);
    } catch (...) {
    }
    return std::nullopt;
}

bool isUnreachable(const std::exception& error)
{
    if (dynamic_cast<const TransportError*>(&error))
        return true;
    const auto* service = dynamic_cast<const ConsumerServiceError*>(&error);
    return service && isServiceUnavailable(*service);
}

} // namespace velmora::ServiceNotice

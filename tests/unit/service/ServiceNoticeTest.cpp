/*
 * Checks which notice the user gets for a failed service call, and which errors count as the
 * service being unreachable. A table hands ServiceNotice::notice an exception_ptr with the online
 * and plain flags and compares the optional text that comes back. Being offline decides first,
 * whatever the error; when online, the error's type and its kind or code decide. The expected
 * texts are written out a second time here, so a change of wording in the product makes a test
 * fail.
 */
#include "service/ServiceNotice.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "client/ConsumerServiceClient.h"
#include "client/HttpTransport.h"
#include "runtime/Cancelled.h"
#include "service/NetworkReachability.h"

namespace velmora {
namespace {

using Kind = ConsumerServiceError::Kind;
using TransportKind = TransportError::Kind;

// The offline text for plain calls: the same as the next one, but without its closing clause about
// the quota.
const std::string kPlainOffline = "没有连接网络。请连上 Wi-Fi 或其他网络后再试。";
const std::string kOfflineNoQuota = "没有连接网络。请连上 Wi-Fi 或其他网络后再试，这次没有占用额度。";
// The plain flag has no say in this text: in the table the timed-out row sets it, the
// connection-lost row does not, and both expect this.
const std::string kUnavailable = "墨川服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。";

TEST(ServiceNoticeTest, TextsAreTheProductsOwn)
{
    EXPECT_EQ(NetworkReachability::offlineNotice, kOfflineNoQuota);
    EXPECT_EQ(ServiceNotice::unavailable, kUnavailable);
    // The login-service check replaces the product's service by its own.
    EXPECT_NE(std::string{ServiceNotice::unavailable}.find("墨川服务"), std::string::npos);
}

TEST(ServiceNoticeTest, MapsEachErrorToItsNotice)
{
    // Server codes are matched by exact case: SERVICE_UNAVAILABLE gets a text, service_unavailable
    // gets none.
    const struct {
        const char* why;
        // A factory and not a finished exception_ptr, so that each row's error is made only when
        // the loop reaches it.
        std::function<std::exception_ptr()> error;
        bool online;
        bool plain;
        // nullopt stands for "no notice from here", which is not the same as an empty text.
        std::optional<std::string> expected;
    } cases[] = {
        // Offline: an offline text for every error.
        {"offline, invalid response, plain",
            [] { return std::make_exception_ptr(ConsumerServiceError{Kind::invalidResponse}); }, false, true,
            kPlainOffline},
        {"offline, a server code",
            [] { return std::make_exception_ptr(ConsumerServiceError::server("ACCOUNT_UNAVAILABLE")); }, false, false,
            kOfflineNoQuota},
        {"offline, a foreign error", [] { return std::make_exception_ptr(std::runtime_error{"x"}); }, false, false,
            kOfflineNoQuota},
        // The transport's own errors.
        {"not connected, plain",
            [] {
                // Gives the offline text although online is true in this row: the transport's own
                // finding outweighs the flag.
                return std::make_exception_ptr(TransportError{TransportKind::notConnected, ""});
            },
            true, true, kPlainOffline},
        {"not connected",
            [] {
                return std::make_exception_ptr(TransportError{TransportKind::notConnected, ""});
            },
            true, false, kOfflineNoQuota},
        {"timed out",
            [] {
                // Plain is set and the text is still the unavailable one, as plain only chooses
                // between the two offline texts.
                return std::make_exception_ptr(TransportError{TransportKind::timedOut, ""});
            },
            true, true, kUnavailable},
        {"connection lost",
            [] {
                return std::make_exception_ptr(TransportError{TransportKind::connectionLost, ""});
            },
            true, false, kUnavailable},
        {"host not found while online",
            [] {
                // With the network up, a host that cannot be found is put down to the service and
                // not to the user's connection.
                return std::make_exception_ptr(TransportError{TransportKind::cannotFindHost, ""});
            },
            true, false, kUnavailable},
        // The client's errors.
        {"network", [] { return std::make_exception_ptr(ConsumerServiceError{Kind::network}); }, true, true,
            kUnavailable},
        {"SERVICE_UNAVAILABLE",
            [] { return std::make_exception_ptr(ConsumerServiceError::server("SERVICE_UNAVAILABLE")); }, true, false,
            kUnavailable},
        {"service_unavailable in lower case",
            [] { return std::make_exception_ptr(ConsumerServiceError::server("service_unavailable")); }, true, false,
            std::nullopt},
        {"another code", [] { return std::make_exception_ptr(ConsumerServiceError::server("QUOTA_EXHAUSTED")); }, true,
            false, std::nullopt},
        {"invalid session, plain", [] { return std::make_exception_ptr(ConsumerServiceError{Kind::invalidSession}); },
            true, true, std::nullopt},
        {"invalid session", [] { return std::make_exception_ptr(ConsumerServiceError{Kind::invalidSession}); }, true,
            false, std::nullopt},
        {"invalid endpoint", [] { return std::make_exception_ptr(ConsumerServiceError{Kind::invalidEndpoint}); }, true,
            false, std::nullopt},
        {"invalid response", [] { return std::make_exception_ptr(ConsumerServiceError{Kind::invalidResponse}); }, true,
            false, std::nullopt},
        {"cancelled", [] { return std::make_exception_ptr(Cancelled{}); }, true, false, std::nullopt},
        {"anything else", [] { return std::make_exception_ptr(std::runtime_error{"x"}); }, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Several rows share one expected text, so a failure needs the label to show which row it
        // came from.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ServiceNotice::notice(c.error(), c.online, c.plain), c.expected);
    }
}

TEST(ServiceNoticeTest, UnreachableMeansTransportNetworkOrServiceUnavailable)
{
    // A failed secure connection counts as unreachable too; the table above has no row for this
    // kind.
    EXPECT_TRUE(ServiceNotice::isUnreachable(TransportError{TransportKind::secureConnectionFailed, ""}));
    EXPECT_TRUE(ServiceNotice::isUnreachable(ConsumerServiceError{Kind::network}));
    EXPECT_TRUE(ServiceNotice::isUnreachable(ConsumerServiceError::server("SERVICE_UNAVAILABLE")));
    // Any such code is an answer, so the service was reached even though it refused the call.
    EXPECT_FALSE(ServiceNotice::isUnreachable(ConsumerServiceError::server("QUOTA_EXHAUSTED")));
    EXPECT_FALSE(ServiceNotice::isUnreachable(ConsumerServiceError{Kind::invalidResponse}));
    EXPECT_FALSE(ServiceNotice::isUnreachable(Cancelled{}));
}

} // namespace
} // namespace velmora

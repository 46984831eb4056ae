/*
 * Checks how classifyTransportError turns a phase, an error code and an online flag into the error
 * kind that is reported. The rows pass ready-made error codes, so no connection has to fail for
 * real. One loop feeds each row to the function and compares the names of the two kinds.
 */
#include "client/BeastHttpTransport.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

namespace velmora {
namespace {

namespace http = boost::beast::http;
using Kind = TransportError::Kind;
using Phase = TransferPhase;

// The code alone does not decide the kind. An eof during the handshake counts as a failed secure
// connection, while an end_of_stream during the transfer counts as a lost one.
TEST(BeastHttpTransportTest, NamesEachFailureAsTheNoticesNeedIt)
{
    const struct {
        const char* why;
        Phase phase;
        boost::system::error_code error;
        // Changes the answer for a name that does not resolve: host_not_found gives notConnected
        // with false here and cannotFindHost with true. The rows of the other phases all pass
        // true, so they do not show what the flag does there.
        bool online;
        Kind expected;
    } cases[] = {
        // Not connected: no usable network, whatever the phase.
        {"network unreachable", Phase::connect, asio::error::network_unreachable, true, Kind::notConnected},
        {"network down", Phase::connect, asio::error::network_down, true, Kind::notConnected},
        {"no route to the host", Phase::connect, asio::error::host_unreachable, true, Kind::notConnected},
        {"network gone while sending", Phase::transfer, asio::error::network_unreachable, true, Kind::notConnected},
        // A name that does not resolve: the user's network only when the monitor says so.
        {"unknown name while offline", Phase::resolve, asio::error::host_not_found, false, Kind::notConnected},
        {"resolver unreachable while offline", Phase::resolve, asio::error::host_not_found_try_again, false,
            Kind::notConnected},
        {"unknown name while online", Phase::resolve, asio::error::host_not_found, true, Kind::cannotFindHost},
        {"resolver unreachable while online", Phase::resolve, asio::error::host_not_found_try_again, true,
            Kind::cannotFindHost},
        {"no address for the name", Phase::resolve, asio::error::no_data, true, Kind::cannotFindHost},
        // Opening the connection.
        {"refused", Phase::connect, asio::error::connection_refused, true, Kind::cannotConnect},
        {"the kernel's connect time-out", Phase::connect, asio::error::timed_out, true, Kind::timedOut},
        {"a certificate refused", Phase::handshake, boost::asio::ssl::error::unspecified_system_error, true,
            Kind::secureConnectionFailed},
        {"hung up during the handshake", Phase::handshake, asio::error::eof, true, Kind::secureConnectionFailed},
        // The open connection.
        {"reset", Phase::transfer, asio::error::connection_reset, true, Kind::connectionLost},
        {"broken pipe", Phase::transfer, asio::error::broken_pipe, true, Kind::connectionLost},
        {"closed before the reply", Phase::transfer, http::error::end_of_stream, true, Kind::connectionLost},
        {"closed inside the body", Phase::transfer, http::error::partial_message, true, Kind::connectionLost},
        {"TLS closed without notice", Phase::transfer, boost::asio::ssl::error::stream_truncated, true,
            Kind::connectionLost},
        {"body over the limit", Phase::transfer, http::error::body_limit, true, Kind::replyTooLarge},
        {"not a status line", Phase::transfer, http::error::bad_version, true, Kind::malformedReply},
        {"a header too long", Phase::transfer, http::error::header_limit, true, Kind::malformedReply},
        {"a broken chunk", Phase::transfer, http::error::bad_chunk, true, Kind::malformedReply},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output; the loop has one expectation for all rows, so its
        // line number would not tell them apart.
        SCOPED_TRACE(c.why);
        // Both sides go through kindName so that a mismatch is printed as names, not as raw enum
        // values.
        EXPECT_EQ(kindName(classifyTransportError(c.phase, c.error, c.online)), kindName(c.expected));
    }
}

} // namespace
} // namespace velmora

/*
 * Feeds raw HTTP bytes from memory to readHttpReply and checks either the reply it returns or the
 * kind of TransportError it throws. readReply runs one read to its end on its own io_context and
 * turns both endings into an Outcome, which the table test compares case by case. Each case is
 * repeated with different read sizes, so the result may not depend on how the bytes are split.
 */
#include "client/HttpReplyReading.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/MemoryStream.h"

namespace velmora {
namespace {

using Kind = TransportError::Kind;

// A finished read sets one of the two: `read` on success, `failure` on a TransportError.
struct Outcome {
    std::optional<HttpReplyRead> read;
    std::optional<Kind> failure;
};

Awaitable<HttpReplyRead> readFrom(MemoryStream& stream, std::size_t limit)
{
    // Lives in the coroutine's frame, so it survives the suspensions between partial reads.
    boost::beast::flat_buffer buffer;
    const auto afterWait = [] {};
    co_return co_await readHttpReply(stream, buffer, limit, afterWait);
}

// The reply as the transport reads it from `bytes`, handed over `piece` bytes at a time.
Outcome readReply(const std::string& bytes, std::size_t limit, std::size_t piece)
{
    asio::io_context io;
    MemoryStream stream{io.get_executor(), bytes, {piece}};
    Outcome outcome;
    // Captures `outcome` by reference, which holds because io.run() below returns before the
    // function does.
    asio::co_spawn(io, readFrom(stream, limit), [&](std::exception_ptr error, HttpReplyRead read) {
        if (!error) {
            outcome.read = std::move(read);
            return;
        }
        try {
            // Rethrown to learn its type. An exception other than TransportError escapes through
            // io.run() and fails the test rather than passing for an expected failure.
            std::rethrow_exception(error);
        } catch (const TransportError& failure) {
            outcome.failure = failure.kind();
        }
    });
    io.run();
    return outcome;
}

std::string interimReplies(int count)
{
    std::string replies;
    for (int i = 0; i < count; ++i)
        replies += "HTTP/1.1 100 Continue\r\n\r\n";
    return replies;
}

TEST(HttpReplyReadingTest, ReadsTheFinalReplyOrNamesWhatIsWrongWithIt)
{
    // Its body is two bytes, so a limit of 2 lets it through and a limit of 1 gives replyTooLarge.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    struct Case {
        const char* why;
        std::string bytes;
        std::size_t limit;
        std::optional<int> status; // or the failure below
        std::string body;
        std::optional<Kind> failure;
        bool keepable;
    };
    // The limit applies to the body and includes its last byte. Sixteen interim replies are
    // skipped and a seventeenth is malformedReply. In the chunked case "no" and "pe!" join to
    // "nope!". A reply that ends with the connection, or a 101, is not keepable. An end of input
    // before the reply is complete counts as connectionLost, not as malformed.
    const std::vector<Case> cases{
        {"a sized body", ok, 65536, 200, "{}", {}, true},
        {"a chunked body",
            "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n3\r\npe!\r\n0\r\n\r\n", 65536, 404,
            "nope!", {}, true},
        {"a body until the server closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall", 65536, 200, "all", {},
            false},
        {"interim replies first", interimReplies(16) + ok, 65536, 200, "{}", {}, true},
        {"the upgrade", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 65536, 101, "", {}, false},
        {"a body exactly at the limit", ok, 2, 200, "{}", {}, true},
        {"a body past the limit", ok, 1, {}, "", Kind::replyTooLarge, false},
        {"an error reply past the limit", "HTTP/1.1 500 Oops\r\nContent-Length: 9\r\n\r\nbad thing", 4, {}, "",
            Kind::replyTooLarge, false},
        {"too many interim replies", interimReplies(17) + ok, 65536, {}, "", Kind::malformedReply, false},
        {"a status below 100", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n", 65536, {}, "", Kind::malformedReply,
            false},
        {"a status of zeros", "HTTP/1.1 000 None\r\nContent-Length: 0\r\n\r\n", 65536, {}, "", Kind::malformedReply,
            false},
        {"not a status line", "HTTP/1.1 2x0 OK\r\n\r\n", 65536, {}, "", Kind::malformedReply, false},
        {"a broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 65536, {}, "",
            Kind::malformedReply, false},
        {"nothing at all", "", 65536, {}, "", Kind::connectionLost, false},
        {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", 65536, {}, "", Kind::connectionLost,
            false},
    };
    for (const auto& c : cases) {
        // One byte splits every token, seven cuts at uneven places, and the last size takes all in
        // one read. The + 1 keeps it above zero for the case with no bytes.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size() + 1}) {
            SCOPED_TRACE(std::string{c.why} + ", read " + std::to_string(piece) + " bytes at a time");
            const auto outcome = readReply(c.bytes, c.limit, piece);
            EXPECT_EQ(outcome.failure, c.failure);
            // ASSERT, because the status is dereferenced below.
            ASSERT_EQ(outcome.read.has_value(), c.status.has_value());
            if (!outcome.read)
                continue;
            EXPECT_EQ(outcome.read->reply.status, *c.status);
            EXPECT_EQ(outcome.read->reply.body, c.body);
            EXPECT_EQ(outcome.read->keepable, c.keepable);
        }
    }
}

} // namespace
} // namespace velmora

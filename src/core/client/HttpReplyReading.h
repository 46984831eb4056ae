#pragma once

// How BeastHttpTransport reads the reply to a request it has sent, over any Beast read
// stream: the transport's sockets, or a stream of bytes in memory (the fuzz target).

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "client/BeastHttpTransport.h"
#include "client/HttpTransport.h"
#include "runtime/Asio.h"

namespace velmora {

// Interim replies (100 Continue, 103 Early Hints) a server may send before the final one;
// a server that sends nothing else is cut off here rather than at the time-out.
inline constexpr int kMaxInterimReplies = 16;

struct HttpReplyRead {
    HttpReply reply;
    bool keepable = false; // the server keeps the connection and nothing beyond the reply came
};

// Reads the final reply from `stream`, skipping interim ones. The body is refused at its
// first byte past `maxBodyBytes` (replyTooLarge), error replies included; what breaks
// HTTP (a status below 100 too) is malformedReply, a connection that ends early
// connectionLost. `afterWait` runs
// after every read, where the caller checks whether it was aborted meanwhile.
template <typename Stream, typename AfterWait>
Awaitable<HttpReplyRead> readHttpReply(
    Stream& stream, boost::beast::flat_buffer& buffer, std::size_t maxBodyBytes, AfterWait afterWait)
{
    namespace http = boost::beast::http;
    const auto tuple = asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{});
    for (int interim = 0;; ++interim) {
        // A fresh parser per reply: each carries the body limit.
        http::response_parser<http::string_body> parser;
        parser.body_limit(maxBodyBytes);
        auto [error, read] = co_await http::async_read(stream, buffer, parser, tuple);
        afterWait();
        if (error) {
            // `online` only decides a failed name resolution, never a transfer.
            throw TransportError{
                classifyTransportError(TransferPhase::transfer, error, true), "receive: " + error.message()};
        }
        const auto status = static_cast<int>(parser.get().result_int());
        // Beast takes any three digits; below 100 is no HTTP status at all.
        if (status < 100)
            throw TransportError{TransportError::Kind::malformedReply, "status " + std::to_string(status)};
        if (status >= 100 && status < 200 && status != 101) {
            if (interim >= kMaxInterimReplies)
                throw TransportError{TransportError::Kind::malformedReply, "too many interim replies"};
            continue;
        }
        const bool keepable = status != 101 && parser.get().keep_alive() && buffer.size() == 0;
        co_return HttpReplyRead{
            .reply = HttpReply{.status = status, .body = std::move(parser.get().body())}, .keepable = keepable};
    }
}

} // namespace velmora

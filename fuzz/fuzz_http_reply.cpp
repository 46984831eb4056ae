// The transport's reading of an HTTP reply, byte by byte from memory: status line,
// headers, chunked and sized bodies, interim replies, the body limit while reading. The
// first byte picks the limit (the service client's 65,536 bytes, or a small one the
// fuzzer can pass), the second how the bytes are split into reads. Whatever arrives, the
// read gives a final reply (101, or 200 and above) whose body keeps within the limit, or
// fails as a malformed reply, a reply too large or a lost connection; nothing else.

#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "FuzzContract.h"
#include "client/ConsumerServiceClient.h"
#include "client/HttpReplyReading.h"
#include "support/MemoryStream.h"

using namespace velmora;
using Kind = TransportError::Kind;

namespace {

Awaitable<HttpReplyRead> readFrom(MemoryStream& stream, std::size_t limit)
{
    boost::beast::flat_buffer buffer;
    const auto afterWait = [] {};
    co_return co_await readHttpReply(stream, buffer, limit, afterWait);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto limitByte = input.byte();
    const std::size_t limit = limitByte == 0 ? ConsumerServiceClient::kMaxReplyBytes : limitByte - 1u;
    const auto split = input.byte();
    const std::vector<std::size_t> pieces
        = split == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{split % 16u + 1u, split / 16u + 1u, 7u};
    const auto bytes = input.rest();

    asio::io_context io;
    MemoryStream stream{io.get_executor(), std::string{bytes}, pieces};
    std::optional<HttpReplyRead> read;
    std::exception_ptr failure;
    asio::co_spawn(io, readFrom(stream, limit), [&](std::exception_ptr error, HttpReplyRead result) {
        if (error)
            failure = error;
        else
            read = std::move(result);
    });
    io.run();

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const TransportError& error) {
            const auto kind = error.kind();
            fuzz::expect(kind == Kind::malformedReply || kind == Kind::replyTooLarge || kind == Kind::connectionLost,
                "a reply failed as something other than malformed, too large or lost");
            // A declared length (Content-Length, a chunk's size) past the limit is refused
            // before its bytes come, so no check of the bytes' count here.
        }
        return 0;
    }
    fuzz::expect(read.has_value(), "the read neither ended nor failed");
    const auto& reply = read->reply;
    fuzz::expect(reply.status == 101 || (reply.status >= 200 && reply.status <= 999),
        "a final reply whose status is neither 101 nor 200 and above");
    fuzz::expect(reply.body.size() <= limit, "a body over the limit was read");
    fuzz::expect(reply.body.size() < bytes.size() || bytes.empty(), "a body longer than what arrived");
    return 0;
}

// The voice stream's WebSocket reading frames from memory: the transport's own reading
// (BeastWebSocket over Beast) after an upgrade the far end accepts, then whatever frames
// the input holds: fragmented, masked or not, control frames between the fragments,
// close frames with any code and reason, bad opcodes and text that is not UTF-8. The
// first byte picks the message limit (the stream's 128,000 bytes, or a small one the
// fuzzer can pass), the second how the bytes are split into reads.
//
// Each read gives a whole message within the limit (text that is UTF-8) or fails as a
// malformed reply, a message too large or a lost connection; once reading has failed,
// every later read fails the same way.

#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "FuzzContract.h"
#include "client/BeastWebSocket.h"
#include "client/BeastWebSocketStreamImpl.h"
#include "client/VoiceProtocolState.h"
#include "client/WebSocketConnection.h"
#include "service/TransportError.h"
#include "support/MemoryStream.h"
#include "support/Unicode.h"

using namespace velmora;
using Kind = TransportError::Kind;

namespace {

// The far end's answer to the upgrade request: 101 with the accept value of its key.
std::string acceptUpgrade(std::string_view written)
{
    constexpr std::string_view kKeyField = "Sec-WebSocket-Key: ";
    const auto at = written.find(kKeyField);
    if (!written.starts_with("GET ") || at == std::string_view::npos)
        return {};
    const auto start = at + kKeyField.size();
    const auto key = std::string{written.substr(start, written.find("\r\n", start) - start)};
    const auto keyed = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
    unsigned char accept[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        + std::string{reinterpret_cast<const char*>(accept)} + "\r\n\r\n";
}

class MemoryWebSocketStream final : public detail::BeastWebSocketStreamOn<MemoryStream> {
public:
    MemoryWebSocketStream(asio::any_io_executor strand, std::string input, std::vector<std::size_t> pieces)
        : BeastWebSocketStreamOn(strand, std::move(input), std::move(pieces), acceptUpgrade), m_unconnected(strand)
    {
    }

    // Nothing to connect; closing it cuts nothing, and nothing here waits to be cut.
    asio::ip::tcp::socket& tcp() override { return m_unconnected; }
    Awaitable<boost::system::error_code> handshakeTls(const std::string&, bool) override
    {
        throw std::logic_error{"no TLS in memory"};
    }

private:
    asio::ip::tcp::socket m_unconnected;
};

struct Outcome {
    bool opened = false;
    int messages = 0;
    std::optional<Kind> failure;
    std::optional<Kind> failureAgain;
};

Awaitable<void> readAll(std::shared_ptr<WebSocketConnection> socket, std::size_t limit, Outcome& outcome)
{
    co_await socket->open();
    outcome.opened = true;
    for (; outcome.messages < 32; ++outcome.messages) {
        try {
            const auto message = co_await socket->read(limit);
            fuzz::expect(message.payload.size() <= limit, "a message over the limit was read");
            fuzz::expect(message.kind == WebSocketMessage::Kind::binary || isValidUtf8(message.payload),
                "a text message that is not UTF-8");
        } catch (const TransportError& error) {
            outcome.failure = error.kind();
        }
        if (!outcome.failure)
            continue;
        try {
            (void)co_await socket->read(limit);
        } catch (const TransportError& again) {
            outcome.failureAgain = again.kind();
        }
        co_return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto limitByte = input.byte();
    const std::size_t limit = limitByte == 0 ? VoiceProtocolState::kMaxFrameBytes : limitByte - 1u;
    const auto split = input.byte();
    const std::vector<std::size_t> pieces
        = split == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{split % 16u + 1u, split / 16u + 1u, 5u};
    const auto frames = std::string{input.rest()};

    asio::io_context io;
    const auto makeStream = [&](asio::any_io_executor strand) -> std::unique_ptr<BeastWebSocketStream> {
        return std::make_unique<MemoryWebSocketStream>(std::move(strand), frames, pieces);
    };
    auto socket = makeBeastWebSocketOver(
        io.get_executor(), makeStream, std::chrono::seconds{10}, boost::urls::url{"ws://127.0.0.1/voice"});
    Outcome outcome;
    std::exception_ptr unexpected;
    asio::co_spawn(
        socket->executor(), readAll(socket, limit, outcome), [&](std::exception_ptr error) { unexpected = error; });
    io.run();
    socket.reset();
    io.run();

    if (unexpected)
        std::rethrow_exception(unexpected); // no other exception may leave a read: the run aborts
    fuzz::expect(outcome.opened, "the upgrade the far end accepted did not open the stream");
    if (outcome.failure) {
        const auto kind = *outcome.failure;
        fuzz::expect(kind == Kind::malformedReply || kind == Kind::replyTooLarge || kind == Kind::connectionLost,
            "a read failed as something other than malformed, too large or lost");
        fuzz::expect(outcome.failureAgain == outcome.failure, "a read after a failure did not fail the same way");
    }
    return 0;
}

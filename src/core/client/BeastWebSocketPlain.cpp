// Beast's WebSocket over plain TCP, in a unit of its own (see BeastWebSocketStream.h).
#include "client/BeastWebSocketStream.h"

#include <stdexcept>

#include "client/BeastWebSocketStreamImpl.h"

namespace velmora {

namespace {

class PlainStream final : public detail::BeastWebSocketStreamOn<asio::ip::tcp::socket> {
public:
    explicit PlainStream(asio::any_io_executor strand) : BeastWebSocketStreamOn(std::move(strand)) { }

    asio::ip::tcp::socket& tcp() override { return m_socket.next_layer(); }

    Awaitable<boost::system::error_code> handshakeTls(const std::string&, bool) override
    {
        throw std::logic_error{"no TLS on a plain WebSocket"};
    }
};

} // namespace

std::unique_ptr<BeastWebSocketStream> makePlainWebSocketStream(asio::any_io_executor strand)
{
    return std::make_unique<PlainStream>(std::move(strand));
}

} // namespace velmora

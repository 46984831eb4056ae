// The stand-in's WebSocket routes, seen from a plain Beast client.
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "support/StandinProcess.h"

namespace velmora {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

class StandinStreamTest : public ::testing::Test {
protected:
    // Makes the TCP connection on the layer below, then asks for the upgrade. `handshake` throws
    // when the server declines, which is how the refusal test sees it.
    void connect(const std::string& path)
    {
        tcp::resolver resolver{context};
        boost::asio::connect(socket.next_layer(), resolver.resolve("127.0.0.1", std::to_string(standin.port())));
        socket.handshake("127.0.0.1:" + std::to_string(standin.port()), path);
    }

    StandinProcess standin;
    boost::asio::io_context context;
    websocket::stream<tcp::socket> socket{context};
};

TEST_F(StandinStreamTest, AStreamRouteGetsTheUpgradedConnection)
{
    connect("/_standin/echo-stream");
    // Both message kinds go over the same connection, so the echo must keep the kind as well as
    // the bytes.
    for (const bool text : {true, false}) {
        socket.text(text);
        // The temporary string lives until the end of this statement, which is enough because
        // `write` blocks until the message is sent.
        socket.write(boost::asio::buffer(std::string{text ? "hello" : "\x01\x02"}));
        beast::flat_buffer buffer;
        socket.read(buffer);
        EXPECT_EQ(socket.got_text(), text);
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), text ? "hello" : "\x01\x02");
    }
    socket.close(websocket::close_code::normal);
}

TEST_F(StandinStreamTest, AnUpgradeForAnotherPathIsRefused)
{
    EXPECT_THROW(connect("/v1/no-stream-here"), boost::system::system_error);
}

} // namespace
} // namespace velmora

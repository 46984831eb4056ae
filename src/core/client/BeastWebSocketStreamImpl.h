#pragma once

// The stream template behind both units of BeastWebSocketStream, and behind the fuzz
// target's stream of bytes in memory; each names its own TCP socket.

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client/BeastWebSocketStream.h"

namespace velmora::detail {

template <typename Next> class BeastWebSocketStreamOn : public BeastWebSocketStream {
public:
    template <typename... Arguments>
    explicit BeastWebSocketStreamOn(Arguments&&... arguments) : m_socket(std::forward<Arguments>(arguments)...)
    {
    }

    Awaitable<boost::system::error_code> upgrade(const std::string& hostHeader, const std::string& target) override
    {
        // Our own limit is applied while reading, so Beast's must not fail the connection
        // with a close code of its own first.
        m_socket.read_message_max(0);
        m_socket.auto_fragment(false);
        auto [error] = co_await m_socket.async_handshake(
            hostHeader, target, asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{}));
        co_return error;
    }

    void readSome(boost::beast::flat_buffer& buffer, std::size_t limit, Done done) override
    {
        m_socket.async_read_some(buffer, limit,
            [done = std::move(done)](const boost::system::error_code& error, std::size_t) { done(error); });
    }
    bool isMessageDone() const override { return m_socket.is_message_done(); }
    bool gotText() const override { return m_socket.got_text(); }
    std::uint16_t closeCode() const override { return m_socket.reason().code; }

    void write(bool text, asio::const_buffer payload, Done done) override
    {
        m_socket.text(text);
        m_socket.async_write(
            payload, [done = std::move(done)](const boost::system::error_code& error, std::size_t) { done(error); });
    }

    void close(std::uint16_t code, Done done) override
    {
        const boost::beast::websocket::close_reason reason{code};
        m_socket.async_close(reason, [done = std::move(done)](const boost::system::error_code& error) { done(error); });
    }

protected:
    boost::beast::websocket::stream<Next> m_socket;
};

} // namespace velmora::detail

#pragma once

// A connection whose far end is a string of bytes in memory, for the transport's reading
// code in tests and in the byte-level fuzz targets: each read hands over the next piece (its size from a list the input
// chose, so the parsers meet every split), the end of the bytes reads as the peer's end of stream, and what is written
// goes to a hook that may answer it ahead of the remaining bytes.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/Asio.h"

namespace velmora {

class MemoryStream {
public:
    using executor_type = asio::any_io_executor;
    // Sees each write; returns bytes the far end answers with before the rest of its input.
    using Answer = std::function<std::string(std::string_view written)>;

    MemoryStream(executor_type executor, std::string input, std::vector<std::size_t> pieces, Answer answer = {})
        : m_executor(std::move(executor)), m_input(std::move(input)), m_pieces(std::move(pieces)),
          m_answer(std::move(answer))
    {
    }

    executor_type get_executor() const noexcept { return m_executor; }

    template <typename Buffers, typename Token> auto async_read_some(const Buffers& buffers, Token&& token)
    {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& into) {
                boost::system::error_code error;
                std::size_t copied = 0;
                if (asio::buffer_size(into) == 0) {
                } else if (m_closed) {
                    error = asio::error::operation_aborted;
                } else if (m_position >= m_input.size()) {
                    error = asio::error::eof;
                } else {
                    const auto piece = m_pieces.empty() ? m_input.size() : m_pieces[m_reads++ % m_pieces.size()];
                    const auto available = std::min(m_input.size() - m_position, std::max<std::size_t>(piece, 1));
                    copied = asio::buffer_copy(into, asio::buffer(m_input.data() + m_position, available));
                    m_position += copied;
                }
                complete(std::move(handler), error, copied);
            },
            token, buffers);
    }

    template <typename Buffers, typename Token> auto async_write_some(const Buffers& buffers, Token&& token)
    {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& from) {
                if (m_closed) {
                    complete(std::move(handler), asio::error::broken_pipe, 0);
                    return;
                }
                std::string written(asio::buffer_size(from), '\0');
                asio::buffer_copy(asio::buffer(written), from);
                if (m_answer)
                    m_input.insert(m_position, m_answer(written));
                complete(std::move(handler), boost::system::error_code{}, written.size());
            },
            token, buffers);
    }

    void close() noexcept { m_closed = true; }
    [[nodiscard]] bool closed() const noexcept { return m_closed; }

private:
    template <typename Handler> void complete(Handler handler, boost::system::error_code error, std::size_t bytes)
    {
        const auto executor = asio::get_associated_executor(handler, m_executor);
        asio::post(
            executor, [handler = std::move(handler), error, bytes]() mutable { std::move(handler)(error, bytes); });
    }

    executor_type m_executor;
    std::string m_input;
    std::size_t m_position = 0;
    std::vector<std::size_t> m_pieces;
    std::size_t m_reads = 0;
    Answer m_answer;
    bool m_closed = false;
};

// How Beast closes the connection under a stream (its time-outs).
inline void beast_close_socket(MemoryStream& stream)
{
    stream.close();
}

// How Beast's WebSocket ends the connection under it once the closing handshake is done.
inline void teardown(boost::beast::role_type, MemoryStream& stream, boost::system::error_code& error)
{
    stream.close();
    error = {};
}

template <typename Handler> void async_teardown(boost::beast::role_type, MemoryStream& stream, Handler&& handler)
{
    stream.close();
    asio::post(stream.get_executor(),
        [handler = std::forward<Handler>(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
}

} // namespace velmora

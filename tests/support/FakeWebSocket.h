#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/url/url.hpp>

#include "client/HttpTransport.h"
#include "client/WebSocketConnection.h"

namespace velmora {

// A WebSocketConnection driven by the test, on one executor (the test's manual executor),
// keeping the contract of the real one: a cancelled read leaves its message for the next
// read, a cancelled write that is on the wire still completes, a message over the read's
// limit fails with replyTooLarge for good, and after close every read and write fails.
// Results arrive through the awaiting task's executor, never inline.
class FakeWebSocket final : public WebSocketConnection, public std::enable_shared_from_this<FakeWebSocket> {
public:
    FakeWebSocket(asio::any_io_executor executor, boost::urls::url url);

    // --- the test's side of the peer
    void arriveText(std::string text);
    void arriveBinary(std::string bytes);
    // The connection breaks: the waiting read (or the next one) fails with `kind`.
    void breakConnection(TransportError::Kind kind);
    // The next open fails with `kind`.
    void failOpen(TransportError::Kind kind) { m_openFailure = kind; }
    // The next write fails with `kind` once it is on the wire.
    void failNextWrite(TransportError::Kind kind) { m_writeFailure = kind; }
    // Writes wait on the wire until released, so a test can act while one is in flight.
    void holdWrites(bool hold) { m_holdWrites = hold; }
    // Completes the write on the wire. Throws std::logic_error when there is none.
    void releaseWrite();

    // --- what the client did
    [[nodiscard]] const boost::urls::url& url() const noexcept { return m_url; }
    [[nodiscard]] int opens() const noexcept { return m_opens; }
    // Every message put on the wire, in order (a failed or held write included).
    [[nodiscard]] const std::vector<WebSocketMessage>& sent() const noexcept { return m_sent; }
    [[nodiscard]] std::optional<int> closeCode() const noexcept { return m_closeCode; }
    [[nodiscard]] int closeCalls() const noexcept { return m_closeCalls; }
    [[nodiscard]] bool readWaiting() const noexcept { return m_reader.has_value(); }
    [[nodiscard]] std::size_t writesWaiting() const noexcept { return m_writes.size(); }

    [[nodiscard]] asio::any_io_executor executor() const override { return m_executor; }
    [[nodiscard]] Awaitable<void> open() override;
    [[nodiscard]] Awaitable<WebSocketMessage> read(std::size_t maxBytes) override;
    [[nodiscard]] Awaitable<void> write(WebSocketMessage message) override;
    void close(int code) noexcept override;

private:
    using VoidHandler = asio::any_completion_handler<void(std::exception_ptr)>;
    using ReadHandler = asio::any_completion_handler<void(std::exception_ptr, WebSocketMessage)>;
    struct Reader {
        std::uint64_t id = 0;
        std::size_t maxBytes = 0;
        ReadHandler handler;
        asio::any_io_executor home;
    };
    struct Writer {
        std::uint64_t id = 0;
        std::optional<VoidHandler> handler;
        asio::any_io_executor home;
        std::optional<TransportError::Kind> failure;
    };
    struct Arrival {
        std::optional<WebSocketMessage> message;
        std::optional<TransportError::Kind> failure;
    };

    void startRead(ReadHandler handler, asio::any_io_executor home, std::size_t maxBytes);
    void startWrite(VoidHandler handler, asio::any_io_executor home, WebSocketMessage message);
    void deliver();
    void finishWrite();

    asio::any_io_executor m_executor;
    boost::urls::url m_url;
    bool m_open = false;
    bool m_closed = false;
    int m_opens = 0;
    std::optional<TransportError::Kind> m_openFailure;
    std::optional<TransportError::Kind> m_writeFailure;
    std::optional<TransportError::Kind> m_broken; // reads fail for good
    bool m_holdWrites = false;
    std::deque<Arrival> m_arrivals;
    std::optional<Reader> m_reader;
    std::deque<Writer> m_writes; // the front one is on the wire
    std::vector<WebSocketMessage> m_sent;
    std::optional<int> m_closeCode;
    int m_closeCalls = 0;
    std::uint64_t m_nextId = 0;
};

} // namespace velmora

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

#include "client/HttpTransport.h"

namespace velmora {

class FakeWebSocket;

// An HttpTransport driven by the test. Each send is recorded; it takes the next scripted
// outcome when one is queued, else it waits until the test answers it. Outcomes arrive
// through the awaiting task's executor, never inline. A cancelled send that is still
// waiting ends at once with Cancelled, as a real transport drops its connection.
// Used on the test's thread only.
class FakeHttpTransport final : public HttpTransport {
public:
    FakeHttpTransport() = default;
    ~FakeHttpTransport() override;
    FakeHttpTransport(const FakeHttpTransport&) = delete;
    FakeHttpTransport& operator=(const FakeHttpTransport&) = delete;

    // Scripts the outcome of a later send, in order.
    void queueReply(int status, std::string body = {});
    void queueFailure(TransportError::Kind kind);

    // Completes the oldest waiting send. Throws std::logic_error when none waits.
    void answer(int status, std::string body = {});
    void fail(TransportError::Kind kind);
    // The same for the waiting send at `index` (0: the oldest), so that a test can answer
    // overlapping requests out of order.
    void answerAt(std::size_t index, int status, std::string body = {});
    void failAt(std::size_t index, TransportError::Kind kind);
    // The request of the waiting send at `index`. Throws std::logic_error when none waits there.
    [[nodiscard]] const HttpRequest& waitingRequest(std::size_t index = 0) const;

    [[nodiscard]] const std::vector<HttpRequest>& requests() const noexcept { return m_requests; }
    [[nodiscard]] std::size_t waiting() const noexcept { return m_waiting.size(); }
    [[nodiscard]] std::size_t cancellations() const noexcept { return m_cancellations; }

    [[nodiscard]] Awaitable<HttpReply> send(HttpRequest request) override;

    // WebSockets are FakeWebSocket on this executor (set it before the first one is made).
    void useWebSocketExecutor(asio::any_io_executor executor) { m_webSocketExecutor = std::move(executor); }
    [[nodiscard]] std::shared_ptr<WebSocketConnection> makeWebSocket(boost::urls::url url) override;
    // Every WebSocket made, in order.
    [[nodiscard]] const std::vector<std::shared_ptr<FakeWebSocket>>& webSockets() const noexcept
    {
        return m_webSockets;
    }

private:
    using Handler = asio::any_completion_handler<void(std::exception_ptr, HttpReply)>;
    struct Outcome {
        std::optional<HttpReply> reply;
        std::optional<TransportError::Kind> failure;
    };
    struct Waiting {
        std::uint64_t id = 0;
        Handler handler;
        asio::any_io_executor home;
    };

    void complete(Waiting waiting, Outcome outcome);

    std::vector<HttpRequest> m_requests;
    std::deque<Outcome> m_script;
    std::deque<Waiting> m_waiting;
    std::uint64_t m_nextId = 0;
    std::size_t m_cancellations = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    asio::any_io_executor m_webSocketExecutor;
    std::vector<std::shared_ptr<FakeWebSocket>> m_webSockets;
};

} // namespace velmora

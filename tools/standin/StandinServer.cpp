/*
 * Serves the route table over HTTP/1.1, plain or with TLS, and over WebSocket, on the loopback
 * address, and acts out scripted faults. Each listening port has an accepting coroutine that
 * starts one coroutine per connection; that one loops over the requests, logs them, takes a fault
 * and sends either the fault's reply or the route's. All of it runs on the thread that calls
 * `run`, so the routes, log, faults and idle connections are shared without locks, and a handler
 * that blocks holds up every connection. Ports are opened before `run`, which returns on SIGINT or
 * SIGTERM.
 */
#include "StandinServer.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "RouteTable.h"
#include "StandinService.h"
#include "StandinWebSocket.h"
#include "runtime/Asio.h"

namespace velmora::standin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

using Executor = asio::any_io_executor;
template <typename T = void> using Coroutine = asio::awaitable<T, Executor>;

// Operations awaited with this return their error as the first tuple element instead of throwing,
// so each caller has to look at it or drop it knowingly.
const auto kTuple = asio::as_tuple(asio::use_awaitable_t<Executor>{});
// A larger body makes the read fail, which `serve` answers with 400.
constexpr std::size_t kMaxRequestBodyBytes = 1024 * 1024;
// Bounds the TLS handshake only, not the wait for a request after it.
constexpr auto kHandshakeLimit = 10s;

// Faults and the log are about the service's requests, not the calls that script them or
// read the world: every "/_standin/" route but the echo and checked ones, which stand for
// service routes in the tests.
bool isControl(std::string_view path)
{
    constexpr std::string_view prefix = "/_standin/";
    if (!path.starts_with(prefix))
        return false;
    // Only the first segment decides: "/_standin/connections/close-idle" gives "connections" and
    // is control, "/_standin/echo/x" gives "echo" and is not. Without a further slash, `find`
    // returns npos and the whole rest is taken.
    const auto rest = path.substr(prefix.size());
    const auto first = rest.substr(0, rest.find('/'));
    return first != "echo" && first != "checked";
}

std::string reasonFor(int status)
{
    // For a code it does not know, Beast returns a text in angle brackets, which must not reach
    // the status line; such a code gets "Status" instead.
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    return reason.empty() || reason.front() == '<' ? std::string{"Status"} : std::string{reason};
}

std::string statusLine(int status)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) + "\r\n";
}

// Written by hand rather than by Beast's serializer, so that the faults can send what a
// correct server never would: a final 1xx with a body, a reply cut in half.
std::string serialize(const StandinResponse& response, const std::vector<int>& interim, bool chunked)
{
    std::string bytes;
    // Each interim reply is a status line and an empty line, with no headers: 100 gives "HTTP/1.1
    // 100 Continue" and a blank line.
    for (const int status : interim)
        bytes += statusLine(status) + "\r\n";
    bytes += statusLine(response.status);
    // JSON is the default type. The name is compared with its exact spelling, so a response that
    // sets its own type has to write "Content-Type".
    bool typed = false;
    for (const auto& header : response.headers) {
        bytes += header.name + ": " + header.value + "\r\n";
        typed = typed || header.name == "Content-Type";
    }
    if (!typed)
        bytes += "Content-Type: application/json\r\n";
    if (!chunked) {
        bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
        return bytes;
    }
    bytes += "Transfer-Encoding: chunked\r\n\r\n";
    constexpr std::size_t kChunk = 4096;
    // A body of 5000 bytes goes out as a chunk of 4096, announced as "1000" in hex, and one of
    // 904, announced as "388". An empty body skips the loop; a zero-sized chunk is what ends the
    // body, so it may be written only once, below.
    for (std::size_t at = 0; at < response.body.size(); at += kChunk) {
        const auto piece = std::string_view{response.body}.substr(at, kChunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        bytes += size;
        bytes += piece;
        bytes += "\r\n";
    }
    bytes += "0\r\n\r\n";
    return bytes;
}

// Copies everything out of the parser's message, so the request can be moved into a handler.
// Header order and repeated headers are kept, and `path` is the target up to the question mark.
StandinRequest convert(const http::request<http::string_body>& message)
{
    StandinRequest request;
    request.method = std::string{message.method_string()};
    request.target = std::string{message.target()};
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : message)
        request.headers.push_back({std::string{field.name_string()}, std::string{field.value()}});
    request.body = message.body();
    return request;
}

// Errors are ignored because the client may have closed first. On a TLS connection this closes the
// TCP socket below it, without a TLS goodbye. Reads still pending on the socket end with an error,
// which is how an idle connection's coroutine gets to finish.
void closeAbruptly(tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Waits out a scripted delay, watching the connection without reading from it. True
// when the client closed it meanwhile (gave up, timed out, was cancelled).
Coroutine<bool> clientLeftDuring(tcp::socket& socket, std::chrono::milliseconds delay)
{
    using namespace asio::experimental::awaitable_operators;
    // The expiry is fixed here. If bytes arrive 200 ms into a delay of 500 ms, the second wait on
    // this timer lasts the remaining 300 ms only.
    asio::steady_timer timer{socket.get_executor(), delay};
    const auto first = co_await (timer.async_wait(asio::use_awaitable_t<Executor>{})
        || socket.async_wait(tcp::socket::wait_read, asio::use_awaitable_t<Executor>{}));
    if (first.index() == 0)
        co_return false;
    // The socket becomes readable both for new bytes and for a close. Peeking tells them apart and
    // leaves the byte in place for the next real read.
    char byte = 0;
    boost::system::error_code error;
    const auto peeked = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    if (error || peeked == 0)
        co_return true;
    // More bytes from a client that is still there: serve it after the whole delay.
    co_await timer.async_wait(kTuple);
    co_return false;
}

// Adapts Beast's WebSocket stream, over TCP or TLS, to the interface the stream handlers use. It
// only refers to the underlying stream, which lives in the connection's coroutine, so a handler
// must not use the socket after it has returned.
template <typename Stream> class BeastWebSocket final : public StandinWebSocket {
public:
    explicit BeastWebSocket(Stream& stream) : m_socket(stream) { }

    [[nodiscard]] websocket::stream<Stream&>& socket() { return m_socket; }

    Coroutine<std::optional<StandinFrame>> read() override
    {
        beast::flat_buffer buffer;
        auto [error, bytes] = co_await m_socket.async_read(buffer, kTuple);
        // Every failure ends the stream with nullopt. Only a close frame from the client also sets
        // the close code, so a lost connection can be told from a proper close.
        if (error) {
            if (error == websocket::error::closed)
                m_closeCode = static_cast<int>(m_socket.reason().code);
            co_return std::nullopt;
        }
        auto frame = StandinFrame{.text = m_socket.got_text(), .payload = beast::buffers_to_string(buffer.data())};
        co_return frame;
    }

    Coroutine<void> write(StandinFrame frame) override
    {
        // The setting sticks to the stream, so it is made before each message. The payload stays
        // alive during the write because `frame` is held by value.
        m_socket.text(frame.text);
        auto [error, bytes] = co_await m_socket.async_write(asio::buffer(frame.payload), kTuple);
        if (error)
            throw std::runtime_error{"stream write: " + error.message()};
    }

    Coroutine<void> close(int code) override
    {
        const websocket::close_reason reason{static_cast<websocket::close_code>(code)};
        // The result is dropped: a client that has already gone is no failure when closing.
        co_await m_socket.async_close(reason, kTuple);
    }

    [[nodiscard]] std::optional<int> closeCode() const override { return m_closeCode; }

    // Sends no close frame, so the client sees a lost connection.
    void drop() override { closeAbruptly(beast::get_lowest_layer(m_socket)); }

    Coroutine<void> pause(std::chrono::milliseconds delay) override
    {
        asio::steady_timer timer{m_socket.get_executor(), delay};
        co_await timer.async_wait(kTuple);
    }

private:
    websocket::stream<Stream&> m_socket;
    std::optional<int> m_closeCode;
};

} // namespace

// What all connections share. The route added in the constructor captures `this`, so the table
// must not dispatch it once this object is gone.
struct StandinServer::Impl {
    Impl(RouteTable& routes, StandinState& state) : routes(routes), state(state)
    {
        // Closes every connection that has served a request and waits for the next one, as
        // a server does when its idle limit passes: for tests of a client that keeps them.
        routes.add("POST", "/_standin/connections/close-idle", kControlRoute, [this](const StandinRequest&) {
            // The map is emptied before anything is closed, so the loop runs over a list that no
            // one else changes, and the later `erase` in `serve` finds nothing and does no harm.
            // The connection carrying this request is not idle and is not counted.
            const auto closers = std::exchange(idleConnections, {});
            for (const auto& [id, close] : closers)
                close();
            return StandinResponse::json(200, {{"closed", closers.size()}});
        });
    }

    unsigned short listen(unsigned short port, bool secure)
    {
        // Errors in the calls below throw, so a port already in use reaches the caller. Port 0
        // lets the system choose one, and the return value tells which.
        auto acceptor = std::make_unique<tcp::acceptor>(context);
        const tcp::endpoint endpoint{asio::ip::make_address_v4("127.0.0.1"), port};
        acceptor->open(endpoint.protocol());
        acceptor->set_option(asio::socket_base::reuse_address{true});
        acceptor->bind(endpoint);
        acceptor->listen();
        const auto bound = acceptor->local_endpoint().port();
        asio::co_spawn(context, accept(*acceptor, secure), asio::detached);
        acceptors.push_back(std::move(acceptor));
        return bound;
    }

    Coroutine<void> accept(tcp::acceptor& acceptor, bool secure)
    {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(kTuple);
            // Aborted means that the acceptor itself was closed or cancelled. Other errors concern
            // a single connection, and accepting goes on.
            if (error == asio::error::operation_aborted)
                co_return;
            if (error)
                continue;
            // Replies go out whole at once, as the real service's do: a small last reply or
            // stream frame must not wait for the client's delayed acknowledgement.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay{true}, ignored);
            if (secure)
                asio::co_spawn(context, serveTls(std::move(socket)), asio::detached);
            else
                asio::co_spawn(context, servePlain(std::move(socket)), asio::detached);
        }
    }

    // Holds the socket by value, so that it lives as long as `serve`, which takes only a
    // reference.
    Coroutine<void> servePlain(tcp::socket socket) { co_await serve(socket); }

    Coroutine<void> serveTls(tcp::socket socket)
    {
        using namespace asio::experimental::awaitable_operators;
        ssl::stream<tcp::socket> stream{std::move(socket), *tls};
        asio::steady_timer limit{context, kHandshakeLimit};
        const auto outcome
            = co_await (stream.async_handshake(ssl::stream_base::server, kTuple) || limit.async_wait(kTuple));
        // Index 0 means that the handshake ended before the limit; the inner `std::get` then reads
        // its error code.
        if (outcome.index() != 0 || std::get<0>(std::get<0>(outcome))) {
            closeAbruptly(stream.next_layer()); // a refused certificate ends here, on the client's side
            co_return;
        }
        co_await serve(stream);
    }

    template <typename Stream> Coroutine<void> serve(Stream& stream)
    {
        auto& socket = beast::get_lowest_layer(stream);
        // Outlives the single request because a read may also fetch the start of the next one,
        // which has to be kept for the next turn.
        beast::flat_buffer buffer;
        for (bool served = false;; served = true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kMaxRequestBodyBytes);
            // Waiting for the next request on a kept connection: idle until it arrives.
            const auto idle = ++nextConnection;
            // A new connection is not idle before its first request, and leftover bytes mean that
            // the next request has already begun.
            if (served && buffer.size() == 0)
                idleConnections.emplace(idle, [&socket] { closeAbruptly(socket); });
            auto [readError, read] = co_await http::async_read(stream, buffer, parser, kTuple);
            // Removed before the request is handled, so closing idle connections cannot cut one
            // that is being served.
            idleConnections.erase(idle);
            if (readError) {
                // No reply is owed to a client that has left or on a socket closed as idle; other
                // failures, such as a malformed request, get a 400.
                if (readError != http::error::end_of_stream && readError != asio::error::eof && socket.is_open()) {
                    const auto refusal = serialize(StandinResponse::error(400, "BAD_REQUEST"), {}, false);
                    co_await asio::async_write(stream, asio::buffer(refusal), kTuple);
                }
                closeAbruptly(socket);
                co_return;
            }
            const auto& message = parser.get();
            const bool keepAlive = message.keep_alive();
            auto request = convert(message);
            // Branches off before the log and the faults, so neither applies to an upgrade here.
            if (websocket::is_upgrade(message)) {
                co_await upgrade(stream, message, std::move(request));
                closeAbruptly(socket);
                co_return;
            }

            // A fault is only taken once the request is logged, so `*logged` is valid wherever
            // `fault` is set. Logging comes first, so dropped requests count as well.
            std::optional<std::uint64_t> logged;
            std::optional<Fault> fault;
            if (!isControl(request.path)) {
                logged = state.requests.record(request);
                fault = state.faults.take(request.method, request.path);
            }
            if (fault && fault->delay > 0ms && co_await clientLeftDuring(socket, fault->delay)) {
                state.requests.markAbandoned(*logged);
                closeAbruptly(socket);
                co_return;
            }
            if (fault && fault->drop == Drop::beforeReply) {
                closeAbruptly(socket);
                co_return;
            }
            // With a replacing fault the route does not run and changes nothing. With a delay,
            // interim replies or a cut reply alone it does run, so its effects stay even if the
            // client never gets the whole answer.
            const auto response = fault && fault->replaces() ? fault->response() : routes.dispatch(std::move(request));
            const auto bytes
                = fault ? serialize(response, fault->interim, fault->chunked) : serialize(response, {}, false);
            if (fault && fault->drop == Drop::midReply) {
                // Half of everything, head included: of 300 bytes, 150 are sent.
                co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size() / 2), kTuple);
                closeAbruptly(socket);
                co_return;
            }
            auto [writeError, written] = co_await asio::async_write(stream, asio::buffer(bytes), kTuple);
            // Control requests have no log entry to mark.
            if (writeError && logged)
                state.requests.markReplyCut(*logged);
            if (writeError || !keepAlive) {
                closeAbruptly(socket);
                co_return;
            }
        }
    }

    template <typename Stream>
    Coroutine<void> upgrade(Stream& stream, const http::request<http::string_body>& message, StandinRequest request)
    {
        const auto* handler = routes.stream(request.path);
        if (!handler) {
            const auto refusal = serialize(StandinResponse::error(404, "NOT_FOUND"), {}, false);
            co_await asio::async_write(stream, asio::buffer(refusal), kTuple);
            co_return;
        }
        auto socket = std::make_shared<BeastWebSocket<Stream>>(stream);
        // The request has already been read, so the handshake is answered from `message` instead
        // of from the stream.
        auto [error] = co_await socket->socket().async_accept(message, kTuple);
        if (error)
            co_return;
        // A failing handler is reported here and ends only its own stream; `serve` closes the
        // connection after any return.
        try {
            co_await (*handler)(socket, std::move(request));
        } catch (const std::exception& failure) {
            std::cerr << "velmora-standin: stream " << message.target() << ": " << failure.what() << std::endl;
        }
    }

    // Declared first and so destroyed last, after the acceptors that depend on it.
    asio::io_context context{1};
    RouteTable& routes;
    StandinState& state;
    std::optional<ssl::context> tls;
    // Held by pointer, because each accepting coroutine keeps a reference that must survive growth
    // of the vector.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    // Connections waiting for their next request, with what closes each.
    std::map<std::uint64_t, std::function<void()>> idleConnections;
    // Counts waits for a request, not connections: each turn of the loop in `serve` takes a new
    // number.
    std::uint64_t nextConnection = 0;
};

StandinServer::StandinServer(RouteTable& routes, StandinState& state) : m_impl(std::make_unique<Impl>(routes, state))
{
}

StandinServer::~StandinServer() = default;

unsigned short StandinServer::listen(unsigned short port)
{
    return m_impl->listen(port, false);
}

unsigned short StandinServer::listenTls(unsigned short port, const TlsFiles& files)
{
    // Set before the port opens, since `serveTls` dereferences it for every connection.
    auto& tls = m_impl->tls.emplace(ssl::context::tls_server);
    boost::system::error_code error;
    tls.use_certificate_chain_file(files.certificateChain.string(), error);
    // The key is loaded only after the chain, so the first error is the one reported, and no port
    // is opened on failure.
    if (!error)
        tls.use_private_key_file(files.privateKey.string(), ssl::context::pem, error);
    if (error)
        throw std::runtime_error{"cannot load the TLS certificate or key: " + error.message()};
    return m_impl->listen(port, true);
}

void StandinServer::run()
{
    asio::signal_set signals{m_impl->context, SIGINT, SIGTERM};
    // Stopping does not wait for open connections; their coroutines simply do not go on.
    signals.async_wait([this](const boost::system::error_code&, int) { m_impl->context.stop(); });
    m_impl->context.run();
}

} // namespace velmora::standin

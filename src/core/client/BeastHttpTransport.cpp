#include "client/BeastHttpTransport.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ssl.h>

#include "client/BeastWebSocket.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"
#include "service/NetworkReachability.h"

namespace velmora {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Kind = TransportError::Kind;

// Interim replies (100 Continue, 103 Early Hints) a server may send before the final one;
// a server that sends nothing else is cut off here rather than at the time-out.
constexpr int kMaxInterimReplies = 16;

struct BeastHttpTransport::Shared {
    asio::any_io_executor background;
    HttpSessionOptions options;
    ssl::context tls{ssl::context::tls_client};

    [[nodiscard]] bool online() const
    {
        return options.isOnline ? options.isOnline() : NetworkReachability::shared()->online();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

const auto kTuple = asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{});

bool isNoNetwork(const boost::system::error_code& error)
{
    return error == asio::error::network_unreachable || error == asio::error::network_down
        || error == asio::error::host_unreachable;
}

bool isResolutionFailure(const boost::system::error_code& error)
{
    return error == asio::error::host_not_found || error == asio::error::host_not_found_try_again
        || error == asio::error::no_data || error == asio::error::no_recovery;
}

// The open connection broke: the peer closed or reset it before the reply was complete.
bool isConnectionLost(const boost::system::error_code& error)
{
    return error == asio::error::eof || error == asio::error::connection_reset
        || error == asio::error::connection_aborted || error == asio::error::broken_pipe
        || error == http::error::end_of_stream || error == http::error::partial_message
        || error == ssl::error::stream_truncated;
}

http::verb verbOf(HttpMethod method)
{
    switch (method) {
    case HttpMethod::get:
        return http::verb::get;
    case HttpMethod::post:
        return http::verb::post;
    case HttpMethod::put:
        return http::verb::put;
    case HttpMethod::del:
        return http::verb::delete_;
    }
    return http::verb::get;
}

// One request and its reply over a connection of its own. Everything here, the watchdog
// and an abort included, runs on the exchange's strand.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(std::shared_ptr<BeastHttpTransport::Shared> shared, HttpRequest request)
        : m_shared(std::move(shared)), m_request(std::move(request)), m_strand(asio::make_strand(m_shared->background)),
          m_resolver(m_strand), m_watchdog(m_strand)
    {
    }

    [[nodiscard]] const asio::any_io_executor& strand() const { return m_strand; }

    // From the cancellation slot, on the awaiting task's thread.
    void abortFromAnyThread()
    {
        asio::post(m_strand, [self = shared_from_this()] {
            self->m_cancelled = true;
            self->closeAll();
        });
    }

    static Awaitable<HttpReply> run(std::shared_ptr<Exchange> self)
    {
        try {
            auto reply = co_await self->exchange();
            self->finish();
            co_return reply;
        } catch (...) {
            self->finish();
            throw;
        }
    }

private:
    Awaitable<HttpReply> exchange()
    {
        const auto& url = m_request.url;
        const bool secure = url.scheme() == "https";
        if (!secure && url.scheme() != "http")
            throw TransportError{Kind::other, "unsupported scheme " + std::string{url.scheme()}};
        const auto host = std::string{url.host_address()}; // IPv6 without brackets
        const auto port
            = url.has_port() && !url.port().empty() ? std::string{url.port()} : std::string{secure ? "443" : "80"};

        const auto start = Clock::now();
        const auto requestDeadline = start + m_request.timeout;
        const auto connectDeadline = start + std::min(m_shared->options.sessionTimeout, m_request.timeout);
        arm(connectDeadline);

        auto [resolveError, endpoints]
            = co_await m_resolver.async_resolve(host, port, tcp::resolver::numeric_service, kTuple);
        checkAborted();
        if (resolveError)
            fail(TransferPhase::resolve, "resolve " + host, resolveError);

        if (secure) {
            m_tls.emplace(m_strand, m_shared->tls);
            co_await connect(m_tls->next_layer(), endpoints);
            co_await handshake(host, url.host_type() == boost::urls::host_type::name);
            arm(requestDeadline);
            co_return co_await transfer(*m_tls);
        }
        m_plain.emplace(m_strand);
        co_await connect(*m_plain, endpoints);
        arm(requestDeadline);
        co_return co_await transfer(*m_plain);
    }

    Awaitable<void> connect(tcp::socket& socket, const tcp::resolver::results_type& endpoints)
    {
        auto [error, connected] = co_await asio::async_connect(socket, endpoints, kTuple);
        checkAborted();
        if (error)
            fail(TransferPhase::connect, "connect", error);
    }

    Awaitable<void> handshake(const std::string& host, bool isName)
    {
        auto& tls = *m_tls;
        // SNI carries names only; an address literal is verified against the certificate's
        // IP entries instead.
        if (isName && SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1)
            throw TransportError{Kind::secureConnectionFailed, "cannot set the server name"};
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification{host});
        auto [error] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
        checkAborted();
        if (error)
            fail(TransferPhase::handshake, "TLS handshake", error);
    }

    template <typename Stream> Awaitable<HttpReply> transfer(Stream& stream)
    {
        const auto& url = m_request.url;
        auto target = std::string{url.encoded_path()};
        if (target.empty())
            target = "/";
        http::request<http::string_body> message{verbOf(m_request.method), target, 11};
        // "host:" with an empty port names the default port: leave the colon out.
        message.set(
            http::field::host, url.has_port() && url.port().empty() ? url.encoded_host() : url.encoded_host_and_port());
        for (const auto& header : m_request.headers)
            message.set(header.name, header.value);
        if (m_request.body)
            message.body() = *m_request.body;
        message.prepare_payload();

        auto [writeError, written] = co_await http::async_write(stream, message, kTuple);
        checkAborted();
        if (writeError)
            fail(TransferPhase::transfer, "send", writeError);

        beast::flat_buffer buffer;
        for (int interim = 0;; ++interim) {
            // A fresh parser per reply: each carries the body limit, which stops the read
            // at the first byte past it, error replies included.
            http::response_parser<http::string_body> parser;
            parser.body_limit(m_request.maxBodyBytes);
            auto [readError, read] = co_await http::async_read(stream, buffer, parser, kTuple);
            checkAborted();
            if (readError)
                fail(TransferPhase::transfer, "receive", readError);
            const auto status = static_cast<int>(parser.get().result_int());
            if (status >= 100 && status < 200 && status != 101) {
                if (interim >= kMaxInterimReplies)
                    throw TransportError{Kind::malformedReply, "too many interim replies"};
                continue;
            }
            co_return HttpReply{.status = status, .body = std::move(parser.get().body())};
        }
    }

    void arm(Clock::time_point deadline)
    {
        m_watchdog.expires_at(deadline); // cancels the wait for the previous deadline
        m_watchdog.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            const auto self = weak.lock();
            if (error || !self || self->m_finished)
                return;
            self->m_timedOut = true;
            self->closeAll();
        });
    }

    [[noreturn]] void fail(TransferPhase phase, const std::string& what, const boost::system::error_code& error) const
    {
        throw TransportError{classifyTransportError(phase, error, m_shared->online()), what + ": " + error.message()};
    }

    // After every wait: an abort or the watchdog closed the connection under it.
    void checkAborted() const
    {
        if (m_cancelled)
            throw Cancelled{};
        if (m_timedOut)
            throw TransportError{Kind::timedOut, "timed out"};
    }

    void closeAll()
    {
        boost::system::error_code ignored;
        m_resolver.cancel();
        if (m_plain)
            m_plain->close(ignored);
        if (m_tls)
            m_tls->lowest_layer().close(ignored);
        m_watchdog.cancel();
    }

    void finish()
    {
        m_finished = true;
        closeAll();
    }

    std::shared_ptr<BeastHttpTransport::Shared> m_shared;
    HttpRequest m_request;
    asio::any_io_executor m_strand;
    tcp::resolver m_resolver;
    asio::steady_timer m_watchdog;
    std::optional<tcp::socket> m_plain;
    std::optional<ssl::stream<tcp::socket>> m_tls;
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_finished = false;
};

} // namespace

TransportError::Kind classifyTransportError(TransferPhase phase, const boost::system::error_code& error, bool online)
{
    if (isNoNetwork(error))
        return Kind::notConnected;
    switch (phase) {
    case TransferPhase::resolve:
        if (isResolutionFailure(error))
            return online ? Kind::cannotFindHost : Kind::notConnected;
        return Kind::other;
    case TransferPhase::connect:
        return error == asio::error::timed_out ? Kind::timedOut : Kind::cannotConnect;
    case TransferPhase::handshake:
        // Whatever ends a handshake (a refused certificate, a peer that hangs up on our
        // hello) leaves no secure connection.
        return Kind::secureConnectionFailed;
    case TransferPhase::transfer:
        if (error == http::error::body_limit)
            return Kind::replyTooLarge;
        if (isConnectionLost(error))
            return Kind::connectionLost;
        if (error.category() == http::make_error_code(http::error::bad_version).category())
            return Kind::malformedReply; // bad status line, bad field, header too long, bad chunk...
        if (error.category() == asio::error::get_ssl_category())
            return Kind::secureConnectionFailed;
        if (error == asio::error::timed_out)
            return Kind::timedOut;
        return Kind::other;
    }
    return Kind::other;
}

BeastHttpTransport::BeastHttpTransport(asio::any_io_executor background, HttpSessionOptions options)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->background = std::move(background);
    m_shared->options = std::move(options);
    auto& tls = m_shared->tls;
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
        | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // Nothing is kept between calls, TLS sessions included.
    SSL_CTX_set_session_cache_mode(tls.native_handle(), SSL_SESS_CACHE_OFF);
    tls.set_verify_mode(ssl::verify_peer);
    boost::system::error_code error;
    if (m_shared->options.trustAnchorsForTesting) {
        tls.load_verify_file(m_shared->options.trustAnchorsForTesting->string(), error);
        if (error)
            throw std::runtime_error{"cannot load the test trust anchors: " + error.message()};
        return;
    }
    // The system's store is read when a certificate is checked. Should it be missing, every
    // handshake fails and each call ends as a network failure, the honest outcome; building
    // a client never fails for it.
    tls.set_default_verify_paths(error);
}

BeastHttpTransport::~BeastHttpTransport() = default;

Awaitable<HttpReply> BeastHttpTransport::send(HttpRequest request)
{
    const auto home = co_await asio::this_coro::executor;
    auto exchange = std::make_shared<Exchange>(m_shared, std::move(request));
    using Handler = asio::any_completion_handler<void(std::exception_ptr, HttpReply)>;
    const auto initiation = [exchange, home](Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([exchange](asio::cancellation_type) { exchange->abortFromAnyThread(); });
        asio::co_spawn(exchange->strand(), Exchange::run(exchange),
            [handler = std::move(handler), home](std::exception_ptr failure, HttpReply reply) mutable {
                // Back on the awaiting task's thread, which alone may touch its slot.
                asio::post(home, [handler = std::move(handler), failure, reply = std::move(reply)]() mutable {
                    asio::get_associated_cancellation_slot(handler).clear();
                    std::move(handler)(failure, std::move(reply));
                });
            });
    };
    auto token = detail::awaitableToken();
    co_return co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
        void(std::exception_ptr, HttpReply)>(initiation, token);
}

std::shared_ptr<WebSocketConnection> BeastHttpTransport::makeWebSocket(boost::urls::url url)
{
    // The socket keeps the session's state (and so its TLS context) alive as long as it lives.
    const auto shared = m_shared;
    return makeBeastWebSocket(
        shared->background, std::shared_ptr<ssl::context>{shared, &shared->tls}, shared->options.sessionTimeout,
        [shared] { return shared->online(); }, std::move(url));
}

} // namespace velmora

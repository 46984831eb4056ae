#include "client/BeastHttpTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/execution_context.hpp>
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
#include <sys/socket.h>
#include <unistd.h>

#include "client/BeastWebSocket.h"
#include "client/HttpReplyReading.h"
#include "client/TlsHandshake.h"
#include "runtime/Cancelled.h"
#include "runtime/Wait.h"
#include "service/NetworkReachability.h"

namespace velmora {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Kind = TransportError::Kind;

using Clock = std::chrono::steady_clock;

namespace {

struct SessionFree {
    void operator()(SSL_SESSION* session) const noexcept { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

std::shared_ptr<ssl::context> makeClientContext(const std::optional<std::filesystem::path>& trustAnchors)
{
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
        | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // Sessions are resumed only by the HTTP session that made them (Shared::tlsSessions),
    // never from a store that all clients of the process would share.
    SSL_CTX_set_session_cache_mode(tls->native_handle(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    tls->set_verify_mode(ssl::verify_peer);
    boost::system::error_code error;
    if (trustAnchors) {
        tls->load_verify_file(trustAnchors->string(), error);
        if (error)
            throw std::runtime_error{"cannot load the test trust anchors: " + error.message()};
        return tls;
    }
    // The system's store is read when a certificate is checked. Should it be missing, every
    // handshake fails and each call ends as a network failure, the honest outcome; building
    // a client never fails for it.
    tls->set_default_verify_paths(error);
    return tls;
}

// Scheme, host and port: the connections a request may share.
std::string connectionKey(const boost::urls::url& url)
{
    const bool secure = url.scheme() == "https";
    const auto port
        = url.has_port() && !url.port().empty() ? std::string{url.port()} : std::string{secure ? "443" : "80"};
    return std::string{url.scheme()} + "://" + std::string{url.host_address()} + ":" + port;
}

// One connection: its socket and the one timer that bounds it, armed for the deadline of
// the request running on it or for the end of its wait in the pool. The socket belongs to
// whoever holds the connection (an exchange, or the pool); the fields marked below are
// guarded by Shared::lock.
struct Connection {
    explicit Connection(const asio::any_io_executor& background) : timer(background) { }

    std::string key;
    std::shared_ptr<ssl::context> context; // outlives `tls`, which refers to it
    std::optional<tcp::socket> plain;
    std::optional<ssl::stream<tcp::socket>> tls;
    tcp protocol = tcp::v4(); // of the connected socket

    // Guarded by Shared::lock.
    enum class Use { none, request, idle };
    Use use = Use::none;
    Clock::time_point deadline; // of the running request, or of the wait in the pool
    std::function<void()> onTimeout; // the running request's
    Clock::time_point idleSince;
    asio::steady_timer timer; // its handler runs on the background executor
    std::optional<Clock::time_point> armedFor; // the expiry of the timer's pending wait
    std::uint64_t armings = 0; // tells the pending wait from the ones it replaced

    [[nodiscard]] bool isOpen() const { return (tls && tls->next_layer().is_open()) || (plain && plain->is_open()); }

    [[nodiscard]] tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }

    // The execution context whose reactor the socket is registered with.
    [[nodiscard]] asio::execution_context& reactorContext()
    {
        return asio::query(socket().get_executor(), asio::execution::context);
    }

    // With Shared::lock held: registers the socket with the reactor of `executor`'s context,
    // the connection itself untouched (Shared::settle says why).
    void moveTo(const asio::any_io_executor& executor, boost::system::error_code& error)
    {
        auto& current = socket();
        if (&reactorContext() == &asio::query(executor, asio::execution::context))
            return;
        const auto handle = current.release(error);
        if (error)
            return;
        tcp::socket moved{executor};
        moved.assign(protocol, handle, error);
        if (error) {
            ::close(handle);
            return;
        }
        // Writes on a plain socket are first tried at once (sendRequest): they must say
        // "would block" rather than wait.
        moved.non_blocking(true, error);
        current = std::move(moved);
    }

    // While idle, from any thread: open, not closed by the server, and with nothing to
    // read (an idle HTTP/1.1 connection carries nothing but a close).
    [[nodiscard]] bool looksUsable()
    {
        if (!isOpen())
            return false;
        const auto handle = tls ? tls->next_layer().native_handle() : plain->native_handle();
        char byte = 0;
        const auto got = ::recv(handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    // By its holder only.
    void close()
    {
        boost::system::error_code ignored;
        if (plain)
            plain->close(ignored);
        if (tls)
            tls->lowest_layer().close(ignored);
    }

    // With Shared::lock held, for a connection the pool lets go while no request holds it:
    // closed, and its socket tied to the background executor again rather than to a
    // caller's context that may end before the last copy of this connection.
    void discard(const asio::any_io_executor& background)
    {
        close();
        if (&reactorContext() == &asio::query(background, asio::execution::context))
            return;
        if (tls)
            tls->next_layer() = tcp::socket{background};
        else
            plain.emplace(background);
    }
};

// The kept connections whose sockets wait in the reactor of one caller's execution context
// (a UI executor's), registered there: should the context end before them, they go back
// to the background reactor, so that none is left tied to a context that is gone.
class CallerReactorConnections final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id; // the key Asio looks services up by

    explicit CallerReactorConnections(asio::execution_context& owner) : service(owner) { }

    void add(std::weak_ptr<BeastHttpTransport::Shared> shared, std::weak_ptr<Connection> connection)
    {
        const std::lock_guard guard{m_lock};
        std::erase_if(m_connections, [](const auto& entry) { return entry.second.expired(); });
        m_connections.emplace_back(std::move(shared), std::move(connection));
    }

private:
    void shutdown() override;

    std::mutex m_lock;
    std::vector<std::pair<std::weak_ptr<BeastHttpTransport::Shared>, std::weak_ptr<Connection>>> m_connections;
};

} // namespace

struct BeastHttpTransport::Shared {
    using Use = Connection::Use;

    asio::any_io_executor background;
    HttpSessionOptions options;
    std::shared_ptr<ssl::context> ownTls; // the test trust anchors' context, else none

    std::mutex lock; // guards what follows, and the marked fields of every Connection
    std::deque<std::shared_ptr<Connection>> idle; // oldest first
    std::map<std::string, SessionPtr> tlsSessions; // by connection key
    HttpSessionCounters counters;

    ~Shared()
    {
        // The pool holds its connections alone: nothing else can be using them.
        for (auto& connection : idle)
            connection->discard(background);
    }

    [[nodiscard]] std::shared_ptr<ssl::context> tls() const { return ownTls ? ownTls : processTlsContext(); }

    [[nodiscard]] bool online() const
    {
        return options.isOnline ? options.isOnline() : NetworkReachability::shared()->online();
    }

    void count(std::size_t HttpSessionCounters::*counter)
    {
        const std::lock_guard guard{lock};
        ++(counters.*counter);
    }

    // The newest kept connection for `key` that passes its check, taken out of the pool
    // and settled where `caller` runs.
    static std::shared_ptr<Connection> take(const std::shared_ptr<Shared>& self, const std::string& key,
        bool resendable, const asio::any_io_executor& caller)
    {
        std::vector<std::shared_ptr<Connection>> unusable; // destroyed outside the lock
        const std::lock_guard guard{self->lock};
        const auto now = Clock::now();
        for (auto at = self->idle.size(); at-- > 0;) {
            auto& candidate = self->idle[at];
            if (candidate->key != key || (!resendable && now - candidate->idleSince >= self->options.freshIdle))
                continue;
            auto connection = std::move(candidate);
            self->idle.erase(self->idle.begin() + static_cast<std::ptrdiff_t>(at));
            connection->use = Use::none;
            if (connection->looksUsable() && self->settle(self, connection, caller)) {
                ++self->counters.reused;
                return connection;
            }
            ++self->counters.discarded;
            connection->discard(self->background);
            unusable.push_back(std::move(connection));
        }
        return nullptr;
    }

    // With the lock held: a kept connection's socket waits for its replies in the reactor
    // of its caller's execution context, so a reply wakes that reactor's thread and no
    // background thread (which would also wake another to take the background reactor
    // over). It stays there between requests, and moves only for a caller elsewhere: each
    // move costs system calls of their own. A context other than the background one keeps
    // note of it (CallerReactorConnections) in case that context ends first.
    bool settle(const std::shared_ptr<Shared>& self, const std::shared_ptr<Connection>& connection,
        const asio::any_io_executor& caller)
    {
        auto& target = asio::query(caller, asio::execution::context);
        if (&connection->reactorContext() == &target)
            return true;
        boost::system::error_code error;
        connection->moveTo(caller, error);
        if (error)
            return false;
        if (&target != &asio::query(background, asio::execution::context))
            asio::use_service<CallerReactorConnections>(target).add(self, connection);
        return true;
    }

    // The execution context `ending`, in whose reactor `connection`'s socket may wait, is
    // shutting down. A request of that context ends with it; otherwise the socket waits in
    // the background reactor from now on.
    void rescue(const std::shared_ptr<Connection>& connection, asio::execution_context& ending)
    {
        const std::lock_guard guard{lock};
        if (&connection->reactorContext() != &ending || connection->use == Use::request)
            return;
        boost::system::error_code error;
        connection->moveTo(background, error);
        if (error)
            connection->discard(background);
    }

    // A request runs on `connection` until `deadline`; past it, `onTimeout` is called (on
    // the background executor). Called again when the request moves to a later deadline.
    static void watch(const std::shared_ptr<Shared>& self, const std::shared_ptr<Connection>& connection,
        Clock::time_point deadline, std::function<void()> onTimeout)
    {
        const std::lock_guard guard{self->lock};
        connection->use = Use::request;
        connection->deadline = deadline;
        connection->onTimeout = std::move(onTimeout);
        arm(self, connection);
    }

    // The request on `connection` has ended, and the connection with it.
    void release(Connection& connection)
    {
        std::function<void()> dropped; // destroyed outside the lock
        const std::lock_guard guard{lock};
        connection.use = Use::none;
        dropped = std::exchange(connection.onTimeout, {});
    }

    // Back into the pool after a complete reply.
    static void park(const std::shared_ptr<Shared>& self, const std::shared_ptr<Connection>& connection)
    {
        std::shared_ptr<Connection> evicted;
        std::function<void()> dropped;
        {
            const std::lock_guard guard{self->lock};
            dropped = std::exchange(connection->onTimeout, {});
            if (self->options.maxIdleConnections == 0) {
                connection->use = Use::none;
                evicted = connection;
            } else {
                connection->use = Use::idle;
                connection->idleSince = Clock::now();
                connection->deadline = connection->idleSince + self->options.idleTimeout;
                self->idle.push_back(connection);
                if (self->idle.size() > self->options.maxIdleConnections) {
                    evicted = std::move(self->idle.front());
                    self->idle.pop_front();
                    evicted->use = Use::none;
                }
                arm(self, connection);
            }
            if (evicted)
                evicted->discard(self->background); // out of the pool, so no one else holds it
        }
    }

    // With the lock held. A wait that ends no later than the deadline is kept: when it
    // ends, it arms the timer again for what is due then. So a connection in steady use
    // touches its timer about once per request time-out, not once per request.
    static void arm(const std::shared_ptr<Shared>& self, const std::shared_ptr<Connection>& connection)
    {
        if (connection->armedFor && *connection->armedFor <= connection->deadline)
            return;
        connection->armedFor = connection->deadline;
        const auto arming = ++connection->armings;
        connection->timer.expires_at(connection->deadline); // the earlier wait ends as aborted
        connection->timer.async_wait(
            [weakSelf = std::weak_ptr{self}, weakConnection = std::weak_ptr{connection}, arming](
                const boost::system::error_code&) { expired(weakSelf, weakConnection, arming); });
    }

    static void expired(
        const std::weak_ptr<Shared>& weakSelf, const std::weak_ptr<Connection>& weakConnection, std::uint64_t arming)
    {
        const auto self = weakSelf.lock();
        const auto connection = weakConnection.lock();
        if (!self || !connection)
            return;
        std::function<void()> timeout;
        {
            const std::lock_guard guard{self->lock};
            if (connection->armings != arming)
                return; // replaced by a wait for an earlier deadline
            connection->armedFor.reset();
            if (connection->use == Use::none)
                return;
            if (Clock::now() < connection->deadline) {
                arm(self, connection); // the connection has moved on to a later deadline
                return;
            }
            if (connection->use == Use::request) {
                timeout = connection->onTimeout;
            } else if (const auto at = std::find(self->idle.begin(), self->idle.end(), connection);
                       at != self->idle.end()) {
                self->idle.erase(at);
                connection->use = Use::none;
                ++self->counters.expired;
                connection->discard(self->background);
            }
        }
        if (timeout)
            timeout();
    }

    // Copies, both ways: OpenSSL marks the session of a connection that ends without a
    // closing handshake (a server's idle close) as not resumable, and that must not reach
    // the session kept here. A new copy of the session to resume with `key`, or null.
    SSL_SESSION* resumable(const std::string& key)
    {
        const std::lock_guard guard{lock};
        const auto found = tlsSessions.find(key);
        return found == tlsSessions.end() ? nullptr : SSL_SESSION_dup(found->second.get());
    }

    // After a complete exchange, when its tickets have arrived with the reply.
    void remember(const std::string& key, SSL* tls)
    {
        const auto* current = SSL_get0_session(tls);
        if (!current || SSL_SESSION_is_resumable(current) != 1)
            return;
        SessionPtr copy{SSL_SESSION_dup(current)};
        if (!copy)
            return;
        const std::lock_guard guard{lock};
        tlsSessions[key] = std::move(copy);
    }
};

namespace {

const auto kTuple = asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{});

constexpr std::size_t kFirstReadBytes = 16 * 1024;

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

// One request and its reply over a new or a kept connection. A new connection is opened
// (resolution, TCP, the TLS handshake with its certificate checks) on a strand of the
// background executor; a request on a kept connection runs on the caller's own executor,
// its socket waiting in the reactor of that executor's context, so that no background
// thread is woken by the reply. Everything here, a time-out and an abort included, runs on
// the exchange's executor.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(std::shared_ptr<BeastHttpTransport::Shared> shared, HttpRequest request, std::string key,
        std::shared_ptr<Connection> kept, asio::any_io_executor caller)
        : m_shared(std::move(shared)), m_request(std::move(request)), m_reused(kept != nullptr),
          m_executor(kept ? std::move(caller) : asio::make_strand(m_shared->background)),
          m_connection(kept ? std::move(kept) : std::make_shared<Connection>(m_shared->background))
    {
        m_connection->key = std::move(key);
    }

    [[nodiscard]] const asio::any_io_executor& executor() const { return m_executor; }

    // From the wait's cancellation hook, on the awaiting task's thread.
    void abortFromAnyThread()
    {
        asio::post(m_executor, [self = shared_from_this()] {
            self->m_cancelled = true;
            self->closeAll();
        });
    }

    static Awaitable<HttpReply> run(std::shared_ptr<Exchange> self)
    {
        try {
            auto reply = co_await self->exchange();
            self->finish(true);
            co_return reply;
        } catch (...) {
            self->finish(false);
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

        const auto start = Clock::now();
        const auto requestDeadline = start + m_request.timeout;
        auto& connection = *m_connection;
        if (m_reused) {
            watch(requestDeadline);
            if (connection.tls)
                co_return co_await transfer(*connection.tls);
            co_return co_await transfer(*connection.plain);
        }

        const auto host = std::string{url.host_address()}; // IPv6 without brackets
        const auto port
            = url.has_port() && !url.port().empty() ? std::string{url.port()} : std::string{secure ? "443" : "80"};
        watch(start + std::min(m_shared->options.sessionTimeout, m_request.timeout));
        m_resolver.emplace(m_executor);
        auto [resolveError, endpoints]
            = co_await m_resolver->async_resolve(host, port, tcp::resolver::numeric_service, kTuple);
        checkAborted();
        if (resolveError)
            fail(TransferPhase::resolve, "resolve " + host, resolveError);

        if (secure) {
            connection.context = m_shared->tls(); // built here on first use, off the UI executor
            connection.tls.emplace(m_shared->background, *connection.context);
            co_await connect(connection.tls->next_layer(), endpoints);
            co_await handshake(host, url.host_type() == boost::urls::host_type::name);
            watch(requestDeadline);
            co_return co_await transfer(*connection.tls);
        }
        connection.plain.emplace(m_shared->background);
        co_await connect(*connection.plain, endpoints);
        // Writes on this socket are first tried at once (sendRequest): they must say
        // "would block" rather than wait.
        boost::system::error_code ignored;
        connection.plain->non_blocking(true, ignored);
        watch(requestDeadline);
        co_return co_await transfer(*connection.plain);
    }

    Awaitable<void> connect(tcp::socket& socket, const tcp::resolver::results_type& endpoints)
    {
        auto [error, connected] = co_await asio::async_connect(socket, endpoints, kTuple);
        checkAborted();
        if (error)
            fail(TransferPhase::connect, "connect", error);
        m_shared->count(&HttpSessionCounters::opened);
        m_connection->protocol = connected.protocol();
        // The connect left the socket registered with the reactor for "writable" for good,
        // and every acknowledgement the server sends would then wake a background thread
        // for nothing. Registered anew, it is watched for reading only (a write that has to
        // wait asks for "writable" again).
        boost::system::error_code error2;
        if (const auto handle = socket.release(error2); !error2) {
            socket.assign(connected.protocol(), handle, error2);
            if (error2) {
                ::close(handle);
                fail(TransferPhase::connect, "connect", error2);
            }
        }
        // Requests and replies are small and written whole: waiting to coalesce them with
        // more bytes (Nagle against the peer's delayed acknowledgement) only adds delay.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay{true}, ignored);
    }

    Awaitable<void> handshake(const std::string& host, bool isName)
    {
        auto& tls = *m_connection->tls;
        const SessionPtr earlier{m_shared->resumable(m_connection->key)};
        const auto error = co_await clientHandshake(tls, host, isName, earlier.get());
        checkAborted();
        if (error)
            fail(TransferPhase::handshake, "TLS handshake", error);
        if (SSL_session_reused(tls.native_handle()) == 1)
            m_shared->count(&HttpSessionCounters::resumed);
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
            message.body() = std::move(*m_request.body);
        message.prepare_payload();

        co_await sendRequest(stream, message);

        // Room for a usual reply in one read: each further read of a reply already arrived
        // would complete at once, and such a completion goes through the background executor
        // and back to this one.
        beast::flat_buffer buffer;
        buffer.reserve(kFirstReadBytes);
        const auto afterWait = [this] { checkAborted(); };
        auto read = co_await readHttpReply(stream, buffer, m_request.maxBodyBytes, afterWait);
        m_keepable = read.keepable;
        co_return std::move(read.reply);
    }

    // A plain socket takes what it can at once: a request usually fits whole into the
    // socket's buffer, and an asynchronous write that completes at once would still hand
    // its completion through the background executor and back. What does not fit is
    // written asynchronously. TLS always writes asynchronously: its engine's synchronous
    // write would lose the bytes a full socket refused.
    template <typename Stream> Awaitable<void> sendRequest(Stream& stream, http::request<http::string_body>& message)
    {
        http::request_serializer<http::string_body> serializer{message};
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            boost::system::error_code error;
            while (!serializer.is_done() && !error)
                http::write_some(stream, serializer, error);
            if (serializer.is_done())
                co_return;
            if (error != asio::error::would_block && error != asio::error::try_again)
                fail(TransferPhase::transfer, "send", error);
        }
        auto [error, written] = co_await http::async_write(stream, serializer, kTuple);
        checkAborted();
        if (error)
            fail(TransferPhase::transfer, "send", error);
    }

    // Bounds the exchange by `deadline` from now on.
    void watch(Clock::time_point deadline)
    {
        auto onTimeout = [weak = weak_from_this(), executor = m_executor] {
            asio::post(executor, [weak] {
                const auto self = weak.lock();
                if (!self || self->m_finished)
                    return;
                self->m_timedOut = true;
                self->closeAll();
            });
        };
        BeastHttpTransport::Shared::watch(m_shared, m_connection, deadline, std::move(onTimeout));
    }

    [[noreturn]] void fail(TransferPhase phase, const std::string& what, const boost::system::error_code& error) const
    {
        throw TransportError{classifyTransportError(phase, error, m_shared->online()), what + ": " + error.message()};
    }

    // After every wait: an abort or the time-out closed the connection under it.
    void checkAborted() const
    {
        if (m_cancelled)
            throw Cancelled{};
        if (m_timedOut)
            throw TransportError{Kind::timedOut, "timed out"};
    }

    void closeAll()
    {
        if (m_resolver)
            m_resolver->cancel();
        m_connection->close();
    }

    void finish(bool completed)
    {
        m_finished = true;
        if (m_resolver)
            m_resolver->cancel();
        auto& connection = *m_connection;
        const bool keep = completed && m_keepable && !m_cancelled && !m_timedOut && connection.isOpen()
            && (!connection.tls || SSL_pending(connection.tls->native_handle()) == 0);
        if (!keep) {
            connection.close();
            m_shared->release(connection);
            return;
        }
        if (connection.tls)
            m_shared->remember(connection.key, connection.tls->native_handle());
        BeastHttpTransport::Shared::park(m_shared, m_connection);
    }

    std::shared_ptr<BeastHttpTransport::Shared> m_shared;
    HttpRequest m_request;
    bool m_reused;
    asio::any_io_executor m_executor;
    std::shared_ptr<Connection> m_connection;
    std::optional<tcp::resolver> m_resolver; // a new connection's
    bool m_keepable = false;
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_finished = false;
};

} // namespace

void CallerReactorConnections::shutdown()
{
    std::vector<std::pair<std::weak_ptr<BeastHttpTransport::Shared>, std::weak_ptr<Connection>>> connections;
    {
        const std::lock_guard guard{m_lock};
        connections.swap(m_connections);
    }
    for (const auto& [weakShared, weakConnection] : connections) {
        const auto shared = weakShared.lock();
        const auto connection = weakConnection.lock();
        if (shared && connection)
            shared->rescue(connection, context());
    }
}

std::shared_ptr<ssl::context> processTlsContext()
{
    static const auto context = makeClientContext(std::nullopt);
    return context;
}

std::shared_ptr<ssl::context> tlsContextTrusting(const std::filesystem::path& trustAnchors)
{
    return makeClientContext(trustAnchors);
}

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
    if (m_shared->options.trustAnchorsForTesting)
        m_shared->ownTls = makeClientContext(m_shared->options.trustAnchorsForTesting);
}

BeastHttpTransport::~BeastHttpTransport() = default;

Awaitable<HttpReply> BeastHttpTransport::send(HttpRequest request)
{
    const auto caller = co_await asio::this_coro::executor;
    auto key = connectionKey(request.url);
    auto kept = Shared::take(m_shared, key, request.resendable, caller);
    auto exchange = std::make_shared<Exchange>(m_shared, std::move(request), std::move(key), std::move(kept), caller);
    const auto start = [exchange](Resumer<HttpReply> resumer) {
        // A cancelled call ends at once; the exchange then drops its connection on its executor.
        resumer.onCancel([exchange] { exchange->abortFromAnyThread(); });
        asio::co_spawn(
            exchange->executor(), Exchange::run(exchange), [resumer](std::exception_ptr failure, HttpReply reply) {
                if (failure)
                    resumer.fail(std::move(failure));
                else
                    resumer.resume(std::move(reply));
            });
    };
    co_return co_await waitFor<HttpReply>(start);
}

std::shared_ptr<WebSocketConnection> BeastHttpTransport::makeWebSocket(boost::urls::url url)
{
    // The socket keeps the session's state (and so its TLS context) alive as long as it lives.
    const auto shared = m_shared;
    return makeBeastWebSocket(
        shared->background, [shared] { return shared->tls(); }, shared->options.sessionTimeout,
        [shared] { return shared->online(); }, std::move(url));
}

HttpSessionCounters BeastHttpTransport::counters() const
{
    const std::lock_guard guard{m_shared->lock};
    return m_shared->counters;
}

} // namespace velmora

/*
 * Downloads one package over HTTP or HTTPS and follows redirects until a body is saved or an error
 * is thrown. Download carries the whole run as one coroutine on its own strand: follow loops over
 * URLs, fetch opens a connection for each, and transfer sends the request and hands the reply to
 * readPackageReply. A watchdog timer and the caller's cancellation work alike: they set a flag and
 * close the sockets, so that the pending wait ends and checkAborted turns the flag into an
 * exception. The flags and sockets are touched on the strand alone and need no lock.
 */
#include "client/BeastPackageDownloader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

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
#include <boost/url/parse.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "client/BeastHttpTransport.h"
#include "client/PackageReplyReading.h"
#include "client/TlsHandshake.h"
#include "runtime/Cancelled.h"
#include "runtime/Wait.h"
#include "updates/TreeFiles.h"

namespace velmora {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct BeastPackageDownloader::Shared {
    asio::any_io_executor background;
    PackageDownloadOptions options;
    std::shared_ptr<ssl::context> ownTls; // the test trust anchors' context, else none

    // The process's one context unless a test brought its own; built on first use, here
    // on the background executor.
    [[nodiscard]] std::shared_ptr<ssl::context> tls() const { return ownTls ? ownTls : processTlsContext(); }
};

namespace {

// Errors come back as the first tuple element instead of being thrown, so checkAborted can run
// before the error is looked at.
const auto kTuple = asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{});

[[noreturn]] void fail(const std::string& what)
{
    throw DownloadError{what};
}

class Download : public std::enable_shared_from_this<Download> {
public:
    Download(std::shared_ptr<BeastPackageDownloader::Shared> shared, DownloadRequest request)
        : m_shared(std::move(shared)), m_request(std::move(request)), m_strand(asio::make_strand(m_shared->background)),
          m_resolver(m_strand), m_watchdog(m_strand)
    {
    }

    [[nodiscard]] const asio::any_io_executor& strand() const { return m_strand; }

    // The flag and the sockets belong to the strand, so a cancellation from another thread is
    // posted there. The captured shared_ptr keeps the object alive until the posted call has run.
    void abortFromAnyThread()
    {
        asio::post(m_strand, [self = shared_from_this()] {
            self->m_cancelled = true;
            self->closeAll();
        });
    }

    // Static, with the shared_ptr taken by value: the coroutine frame then owns the download for
    // as long as it runs, though the watchdog holds only a weak pointer.
    static Awaitable<void> run(std::shared_ptr<Download> self)
    {
        try {
            co_await self->follow();
            self->finish();
        } catch (...) {
            self->finish();
            throw;
        }
    }

private:
    Awaitable<void> follow()
    {
        auto url = m_request.url;
        // Counts the redirects already followed. With maxRedirects 2, the first two pass with
        // redirects at 0 and 1, and a third fails because 2 >= 2; with 0 the first redirect fails.
        for (int redirects = 0;; ++redirects) {
            auto next = co_await fetch(url);
            if (!next)
                co_return;
            if (redirects >= m_request.maxRedirects)
                fail("too many redirects");
            // An empty redirectAllowed refuses every redirect, so a request has to opt in to
            // following them.
            if (!m_request.redirectAllowed || !m_request.redirectAllowed(*next))
                fail("redirect refused: " + std::string{next->buffer()});
            url = std::move(*next);
        }
    }

    // One request: the redirect's target, or none when the body was saved.
    Awaitable<std::optional<boost::urls::url>> fetch(boost::urls::url url)
    {
        // Ends the previous hop's connection and watchdog before the new hop arms its own. It must
        // stay ahead of arm, because closeAll also cancels the timer.
        closeAll();
        const bool secure = url.scheme() == "https";
        if (!secure && url.scheme() != "http")
            fail("unsupported scheme");
        const auto host = std::string{url.host_address()};
        const auto port
            = url.has_port() && !url.port().empty() ? std::string{url.port()} : std::string{secure ? "443" : "80"};
        arm(m_shared->options.connectTimeout);
        auto [resolveError, endpoints]
            = co_await m_resolver.async_resolve(host, port, tcp::resolver::numeric_service, kTuple);
        // Must come before the look at resolveError: an abort makes the pending operation fail
        // too, and its error would hide the cancellation or timeout. The same order follows each
        // later wait.
        checkAborted();
        if (resolveError)
            fail("resolve " + host + ": " + resolveError.message());
        if (secure) {
            m_tlsContext = m_shared->tls();
            m_tls.emplace(m_strand, *m_tlsContext);
            auto [connectError, connected] = co_await asio::async_connect(m_tls->next_layer(), endpoints, kTuple);
            checkAborted();
            if (connectError)
                fail("connect: " + connectError.message());
            const bool isName = url.host_type() == boost::urls::host_type::name;
            const auto handshakeError = co_await clientHandshake(*m_tls, host, isName);
            checkAborted();
            if (handshakeError)
                fail("TLS handshake: " + handshakeError.message());
            co_return co_await transfer(*m_tls, url);
        }
        // Replaces the socket of an earlier plain hop, if there was one.
        m_plain.emplace(m_strand);
        auto [connectError, connected] = co_await asio::async_connect(*m_plain, endpoints, kTuple);
        checkAborted();
        if (connectError)
            fail("connect: " + connectError.message());
        co_return co_await transfer(*m_plain, url);
    }

    template <typename Stream>
    Awaitable<std::optional<boost::urls::url>> transfer(Stream& stream, const boost::urls::url& url)
    {
        auto target = std::string{url.encoded_path()};
        if (target.empty())
            target = "/";
        if (url.has_query())
            target += "?" + std::string{url.encoded_query()};
        http::request<http::empty_body> message{http::verb::get, target, 11};
        message.set(
            http::field::host, url.has_port() && url.port().empty() ? url.encoded_host() : url.encoded_host_and_port());
        // Replaces the connect deadline, which would otherwise run on into the transfer.
        arm(m_shared->options.idleTimeout);
        auto [writeError, written] = co_await http::async_write(stream, message, kTuple);
        checkAborted();
        if (writeError)
            fail("send: " + writeError.message());

        const auto idle = m_shared->options.idleTimeout;
        // Each call starts a fresh idle period, so the limit applies to a single wait and not to
        // the whole body.
        const auto beforeWait = [this, idle] { arm(idle); };
        const auto afterWait = [this] { checkAborted(); };
        co_return co_await readPackageReply(
            stream, url, m_request.maxBytes, m_request.destination, beforeWait, afterWait);
    }

    void arm(std::chrono::milliseconds limit)
    {
        // Setting a new expiry cancels the wait before it, whose handler then sees an error and
        // returns. One timer can therefore serve one deadline after another.
        m_watchdog.expires_after(limit);
        m_watchdog.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            const auto self = weak.lock();
            if (error || !self || self->m_finished)
                return;
            self->m_timedOut = true;
            self->closeAll();
        });
    }

    void checkAborted() const
    {
        // Cancellation is tested first, so a download both cancelled and timed out reports
        // Cancelled. Neither flag is ever reset, so an abort that arrives between two waits is
        // still noticed after the next one.
        if (m_cancelled)
            throw Cancelled{};
        if (m_timedOut)
            fail("timed out");
    }

    void closeAll()
    {
        boost::system::error_code ignored;
        m_resolver.cancel();
        if (m_plain)
            m_plain->close(ignored);
        // Closes the TCP socket beneath TLS directly. A TLS shutdown would be one more exchange to
        // wait for with the peer.
        if (m_tls)
            m_tls->lowest_layer().close(ignored);
        m_watchdog.cancel();
    }

    void finish()
    {
        // Set before the timer is cancelled: an expiry already queued with no error can no longer
        // be cancelled, and this flag makes its handler return.
        m_finished = true;
        closeAll();
    }

    std::shared_ptr<BeastPackageDownloader::Shared> m_shared;
    DownloadRequest m_request;
    // Declared before the resolver and the watchdog, which are constructed from it, and after
    // m_shared, which supplies its executor.
    asio::any_io_executor m_strand;
    tcp::resolver m_resolver;
    asio::steady_timer m_watchdog;
    std::optional<tcp::socket> m_plain;
    std::shared_ptr<ssl::context> m_tlsContext; // outlives m_tls, which refers to it
    std::optional<ssl::stream<tcp::socket>> m_tls;
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_finished = false;
};

} // namespace

BeastPackageDownloader::BeastPackageDownloader(asio::any_io_executor background, PackageDownloadOptions options)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->background = std::move(background);
    m_shared->options = std::move(options);
    if (m_shared->options.trustAnchorsForTesting)
        m_shared->ownTls = tlsContextTrusting(*m_shared->options.trustAnchorsForTesting);
}

// Running downloads hold their own reference to Shared, so they can outlast this object.
BeastPackageDownloader::~BeastPackageDownloader() = default;

Awaitable<void> BeastPackageDownloader::download(DownloadRequest request)
{
    auto download = std::make_shared<Download>(m_shared, std::move(request));
    // A cancelled download aborts its sockets and files, and the caller goes on only once
    // the run has really ended (its partial file closed).
    const auto start = [download](Resumer<void> resumer) {
        resumer.onCancel([download] { download->abortFromAnyThread(); }, OnCancel::awaitAnswer);
        asio::co_spawn(download->strand(), Download::run(download), [resumer](std::exception_ptr failure) {
            if (failure)
                resumer.fail(std::move(failure));
            else
                resumer.resume();
        });
    };
    co_await waitFor<void>(start);
}

} // namespace velmora

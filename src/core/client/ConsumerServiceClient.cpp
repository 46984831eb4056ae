#include "client/ConsumerServiceClient.h"

#include <charconv>
#include <ostream>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "client/BeastHttpTransport.h"
#include "runtime/Cancelled.h"
#include "support/JsonFields.h"

namespace velmora {

namespace {

using Kind = ConsumerServiceError::Kind;

constexpr std::size_t kMaxTokenLength = 128;
constexpr std::size_t kMinTaskIDLength = 8;
constexpr std::size_t kMaxTaskIDLength = 100;

bool isAsciiAlphanumeric(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Letters, digits, "-" and "_" only. Every allowed character is one ASCII byte, so a
// byte count is the character count, and any byte of a multi-byte character (a
// fullwidth digit, a combining mark, CR LF) is refused on its own.
bool isTokenText(std::string_view text, std::size_t minLength, std::size_t maxLength) noexcept
{
    if (text.size() < minLength || text.size() > maxLength)
        return false;
    for (const char c : text) {
        if (!isAsciiAlphanumeric(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool isLoopbackHost(boost::urls::url_view endpoint)
{
    switch (endpoint.host_type()) {
    case boost::urls::host_type::ipv4:
        return endpoint.encoded_host() == "127.0.0.1";
    case boost::urls::host_type::ipv6:
        return endpoint.encoded_host_address() == "::1"; // the text inside the brackets
    default:
        return false;
    }
}

// Empty (the scheme's default) or a number up to 65535; the URL grammar allows any digits.
bool isPort(std::string_view text) noexcept
{
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    return text.empty() || (problem == std::errc{} && stop == end && value <= 65'535);
}

[[noreturn]] void fail(Kind kind)
{
    throw ConsumerServiceError{kind};
}

HttpRequest buildHttpRequest(
    const boost::urls::url& endpoint, const std::optional<std::string>& bearer, const ServiceRequest& request)
{
    HttpRequest http;
    http.method = request.method;
    http.url = endpoint;
    http.url.set_path("/" + request.path);
    if (bearer)
        http.headers.push_back({"Authorization", "Bearer " + *bearer});
    // Also on requests without a body: the service checks it on every request.
    http.headers.push_back({"Content-Type", "application/json"});
    if (request.body)
        http.body = encodeJson(*request.body);
    http.timeout = request.timeout;
    http.maxBodyBytes = ConsumerServiceClient::kMaxReplyBytes;
    http.resendable = request.resend == Resend::onceOnLostConnection;
    return http;
}

Awaitable<bool> isCancelled()
{
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Asio hands a task's cancellation to the task through its executor: a cancel requested
// while the reply was already on its way is queued behind the reply. Turning the queue
// once lets it land before we decide (our executors are FIFO).
Awaitable<bool> isCancelledOnceSettled()
{
    if (co_await isCancelled())
        co_return true;
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable_t<asio::any_io_executor>{});
    co_return co_await isCancelled();
}

enum class Failure { cancelled, connectionLost, replyRefused, network };

Failure classify(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError& error) {
        switch (error.kind()) {
        case TransportError::Kind::connectionLost:
            return Failure::connectionLost;
        case TransportError::Kind::malformedReply:
        case TransportError::Kind::replyTooLarge:
            return Failure::replyRefused;
        default:
            return Failure::network;
        }
    } catch (...) {
        return isCancellation(failure) ? Failure::cancelled : Failure::network;
    }
}

std::string acceptReply(HttpReply reply)
{
    // The size first, so an oversized error reply is refused without reading its status.
    if (reply.body.size() > ConsumerServiceClient::kMaxReplyBytes)
        fail(Kind::invalidResponse);
    if (reply.status >= 200 && reply.status <= 299)
        return std::move(reply.body);
    throw ConsumerServiceError::server(serviceCodeFromEnvelope(reply.body));
}

// Parameters by value: the run outlives the client that started it.
Awaitable<std::string> runRequest(std::shared_ptr<HttpTransport> session, HttpRequest http, Resend resend)
{
    bool mayResend = resend == Resend::onceOnLostConnection;
    for (;;) {
        std::optional<HttpReply> reply;
        std::exception_ptr failure;
        try {
            reply = co_await session->send(http); // a copy: a resend sends the identical request
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked on both roads: a reply that arrives after the caller gave up is dropped.
        if (co_await isCancelledOnceSettled())
            throw Cancelled{};
        if (!failure)
            co_return acceptReply(std::move(*reply));
        switch (classify(failure)) {
        case Failure::cancelled:
            throw Cancelled{};
        case Failure::connectionLost:
            if (mayResend) {
                mayResend = false;
                continue;
            }
            fail(Kind::network);
        case Failure::replyRefused:
            fail(Kind::invalidResponse);
        case Failure::network:
            fail(Kind::network);
        }
    }
}

Awaitable<void> discardBody(Awaitable<std::string> reply)
{
    co_await std::move(reply);
}

} // namespace

ConsumerServiceClient::ConsumerServiceClient(
    boost::urls::url_view endpoint, std::optional<std::string> bearer, asio::any_io_executor background)
    : ConsumerServiceClient(endpoint, std::move(bearer), std::shared_ptr<HttpTransport>{})
{
    m_session = std::make_shared<BeastHttpTransport>(std::move(background));
}

ConsumerServiceClient::ConsumerServiceClient(
    boost::urls::url_view endpoint, std::optional<std::string> bearer, std::shared_ptr<HttpTransport> session)
{
    validate(endpoint, bearer);
    m_endpoint = endpoint;
    m_bearer = std::move(bearer);
    m_session = std::move(session);
}

void ConsumerServiceClient::validate(boost::urls::url_view endpoint, const std::optional<std::string>& bearer)
{
    // In this order; the first failing step decides the error.
    if (endpoint.has_userinfo() && !endpoint.has_password())
        fail(Kind::invalidEndpoint); // a user name
    if (endpoint.has_password() || endpoint.has_query() || endpoint.has_fragment())
        fail(Kind::invalidEndpoint);
    if (const auto path = endpoint.encoded_path(); !path.empty() && path != "/")
        fail(Kind::invalidEndpoint);
    if (!endpoint.has_authority() || endpoint.encoded_host().empty())
        fail(Kind::invalidEndpoint);
    // A port is allowed, but it must be one: "https://host:99999" names no port at all.
    if (endpoint.has_port() && !isPort(endpoint.port()))
        fail(Kind::invalidEndpoint);
    const auto scheme = endpoint.scheme();
    const bool accepted = scheme == "https" || (scheme == "http" && isLoopbackHost(endpoint));
    if (!accepted)
        fail(Kind::invalidEndpoint);
    if (bearer && !isTokenText(*bearer, 1, kMaxTokenLength))
        fail(Kind::invalidSession);
}

boost::urls::url ConsumerServiceClient::parseEndpoint(std::string_view text)
{
    const auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed)
        fail(Kind::invalidEndpoint);
    return boost::urls::url{*parsed};
}

void ConsumerServiceClient::validateTaskID(std::string_view identifier)
{
    if (!isValidTaskID(identifier))
        fail(Kind::invalidResponse);
}

bool ConsumerServiceClient::isValidTaskID(std::string_view identifier) noexcept
{
    return isTokenText(identifier, kMinTaskIDLength, kMaxTaskIDLength);
}

Awaitable<std::string> ConsumerServiceClient::request(ServiceRequest request) const
{
    // Not a coroutine itself: everything the run needs is copied now, while the client
    // surely exists.
    return runRequest(m_session, buildHttpRequest(m_endpoint, m_bearer, request), request.resend);
}

Awaitable<void> ConsumerServiceClient::send(ServiceRequest request) const
{
    return discardBody(this->request(std::move(request)));
}

ConsumerServiceError ConsumerServiceClient::fromCheck(const ServiceCheckError& error)
{
    switch (error.kind()) {
    case ServiceCheckError::Kind::invalidEndpoint:
        return ConsumerServiceError{Kind::invalidEndpoint};
    case ServiceCheckError::Kind::invalidSession:
        return ConsumerServiceError{Kind::invalidSession};
    case ServiceCheckError::Kind::invalidResponse:
        return ConsumerServiceError{Kind::invalidResponse};
    }
    return ConsumerServiceError{Kind::invalidResponse};
}

nlohmann::json ConsumerServiceClient::parseReply(std::string_view body)
{
    try {
        return parseJson(body);
    } catch (const JsonDecodeError&) {
        fail(Kind::invalidResponse);
    }
}

} // namespace velmora

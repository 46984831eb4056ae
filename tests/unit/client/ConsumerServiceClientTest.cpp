#include "client/ConsumerServiceClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/FakeHttpTransport.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = ConsumerServiceError::Kind;
using TransportKind = TransportError::Kind;

// Reaches the protected pipeline, as an operation does.
class Pipeline : public ConsumerServiceClient {
public:
    using ConsumerServiceClient::call;
    using ConsumerServiceClient::ConsumerServiceClient;
    using ConsumerServiceClient::request;
    using ConsumerServiceClient::send;
};

struct Cancellation {
    bool operator==(const Cancellation&) const = default;
};

// What a finished call ended with: a body, a service error, or cancellation.
using Outcome = std::variant<std::string, ConsumerServiceError, Cancellation>;

template <typename T> Outcome outcomeOf(const Task<T>& task)
{
    if (!task.isDone())
        ADD_FAILURE() << "the call has not finished";
    try {
        if constexpr (std::is_void_v<T>) {
            task.resultForTesting();
            return std::string{};
        } else {
            return std::string{task.resultForTesting()};
        }
    } catch (const ConsumerServiceError& error) {
        return error;
    } catch (const Cancelled&) {
        return Cancellation{};
    }
}

std::string describe(const Outcome& outcome)
{
    if (const auto* body = std::get_if<std::string>(&outcome))
        return "body of " + std::to_string(body->size()) + " bytes";
    if (const auto* error = std::get_if<ConsumerServiceError>(&outcome))
        return error->what();
    return "cancelled";
}

ConsumerServiceError error(Kind kind)
{
    return ConsumerServiceError{kind};
}

ConsumerServiceError server(const char* code)
{
    return ConsumerServiceError::server(code);
}

boost::urls::url url(std::string_view text)
{
    return ConsumerServiceClient::parseEndpoint(text);
}

std::optional<std::string> header(const HttpRequest& request, std::string_view name)
{
    for (const auto& field : request.headers) {
        if (field.name == name)
            return field.value;
    }
    return std::nullopt;
}

class ServicePipelineTest : public ::testing::Test {
protected:
    Task<std::string> start(ServiceRequest request, std::optional<std::string> bearer = std::nullopt,
        std::string_view endpoint = "https://api.example.com")
    {
        const Pipeline client{url(endpoint), std::move(bearer), transport};
        return Task<std::string>::spawnCallable(ui, [client, request = std::move(request)]() -> Awaitable<std::string> {
            co_return co_await client.request(request);
        });
    }

    // One GET whose reply the transport gives at once.
    Outcome replyTo(int status, std::string body, Resend resend = Resend::never)
    {
        transport->queueReply(status, std::move(body));
        auto task = start({.path = "v1/me", .resend = resend});
        ui.runUntilIdle();
        return outcomeOf(task);
    }

    ManualExecutor ui;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
};

TEST(ConsumerServiceClientTest, AcceptsOnlyEndpointsOfTheEndpointRule)
{
    const struct {
        const char* endpoint;
        bool accepted;
    } cases[] = {
        {"https://api.example.com", true}, {"https://api.example.com/", true}, {"https://api.example.com:8443", true},
        {"http://127.0.0.1:4317", true}, {"http://127.0.0.1", true}, {"http://[::1]:4317", true},
        {"https://api.example.com:0443", true}, // leading zeros still name a port
        {"https://api.example.com:", true}, // an empty port: the scheme's own
        {"https://api.example.com/v1", false}, // any other path
        {"https://api.example.com/v1/", false}, {"https://api.example.com?", false}, // a query, even empty
        {"https://api.example.com?a=1", false}, {"https://api.example.com#", false}, // a fragment, even empty
        {"https://user@api.example.com", false}, // a user name
        {"https://user:secret@api.example.com", false}, {"https://:secret@api.example.com", false}, // a password
        {"http://localhost:4317", false}, // loopback by name is not enough
        {"http://127.0.0.2:4317", false}, {"http://[0:0:0:0:0:0:0:1]:4317", false}, // ::1, but not as exactly "::1"
        {"http://api.example.com", false}, {"HTTPS://api.example.com", false}, // scheme in another letter case
        {"ftp://api.example.com", false}, {"wss://api.example.com", false},
        {"api.example.com", false}, // no scheme, no host
        {"https://", false}, // no host
        {"https:///", false}, {"https://api.example.com:99999", false}, // not a port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto construct = [&] { ConsumerServiceClient::validate(url(c.endpoint), std::nullopt); };
        if (c.accepted) {
            EXPECT_NO_THROW(construct());
        } else {
            try {
                construct();
                ADD_FAILURE() << "accepted";
            } catch (const ConsumerServiceError& failure) {
                EXPECT_EQ(failure, error(Kind::invalidEndpoint));
            }
        }
    }
}

TEST(ConsumerServiceClientTest, EndpointTextThatCannotBeSplitIsAnInvalidEndpoint)
{
    EXPECT_THROW((void)ConsumerServiceClient::parseEndpoint("https://exa mple.com"), ConsumerServiceError);
    EXPECT_THROW((void)ConsumerServiceClient::parseEndpoint("http://[::1"), ConsumerServiceError);
}

TEST(ConsumerServiceClientTest, AcceptsOnlyBearerTokensOfTheTokenRule)
{
    const struct {
        const char* why;
        std::string token;
        bool accepted;
    } cases[] = {
        {"letters, digits, - and _", "abc-DEF_123", true},
        {"one character", "a", true},
        {"128 characters", std::string(128, 'a'), true},
        {"129 characters", std::string(129, 'a'), false},
        {"empty", "", false},
        {"a dot", "abc.def", false},
        {"a plus", "abc+def", false},
        {"a slash", "abc/def", false},
        {"padding", "abcdef==", false},
        {"a space", "abc def", false},
        {"CR LF, one character of two code points", "abc\r\ndef", false},
        {"a letter with a combining mark", "abce\xCC\x81", false},
        {"fullwidth digits", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto construct = [&] { ConsumerServiceClient::validate(url("https://api.example.com"), c.token); };
        if (c.accepted) {
            EXPECT_NO_THROW(construct());
        } else {
            try {
                construct();
                ADD_FAILURE() << "accepted";
            } catch (const ConsumerServiceError& failure) {
                EXPECT_EQ(failure, error(Kind::invalidSession));
            }
        }
    }
}

TEST(ConsumerServiceClientTest, TheEndpointIsCheckedBeforeTheToken)
{
    try {
        const ConsumerServiceClient client{
            url("http://localhost:4317"), std::string{"bad token"}, std::make_shared<FakeHttpTransport>()};
        ADD_FAILURE() << "accepted";
    } catch (const ConsumerServiceError& failure) {
        EXPECT_EQ(failure, error(Kind::invalidEndpoint));
    }
}

TEST(ConsumerServiceClientTest, KeepsTheEndpointUnchanged)
{
    const ConsumerServiceClient client{
        url("https://api.example.com:8443/"), std::string{"token"}, std::make_shared<FakeHttpTransport>()};
    EXPECT_EQ(client.endpoint().buffer(), "https://api.example.com:8443/");
    EXPECT_EQ(client.bearer(), "token");
}

TEST(ConsumerServiceClientTest, IdentifierRule)
{
    const struct {
        const char* why;
        std::string identifier;
        bool accepted;
    } cases[] = {
        {"8 characters", "abcd-_12", true},
        {"100 characters", std::string(100, 'x'), true},
        {"a client-made UUID", "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"7 characters", "abcdefg", false},
        {"101 characters", std::string(101, 'x'), false},
        {"a space", "abcd efgh", false},
        {"a slash, which would change the path", "abcd/../efgh", false},
        {"Chinese characters", "任务标识符任务标识符", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ConsumerServiceClient::isValidTaskID(c.identifier), c.accepted);
        if (c.accepted) {
            EXPECT_NO_THROW(ConsumerServiceClient::validateTaskID(c.identifier));
        } else {
            EXPECT_THROW(ConsumerServiceClient::validateTaskID(c.identifier), ConsumerServiceError);
        }
    }
}

TEST(ConsumerServiceClientTest, ServiceCodeRule)
{
    const struct {
        const char* why;
        std::string body;
        std::string code;
    } cases[] = {
        {"a code", R"({"error":{"code":"QUOTA_EXHAUSTED"}})", "QUOTA_EXHAUSTED"},
        {"other members are ignored", R"({"error":{"code":"RATE_LIMITED","message":"slow down"},"x":1})",
            "RATE_LIMITED"},
        {"digits", R"({"error":{"code":"E_42"}})", "E_42"},
        {"100 characters", R"({"error":{"code":")" + std::string(100, 'A') + R"("}})", std::string(100, 'A')},
        {"the empty code is kept", R"({"error":{"code":""}})", ""},
        {"lower case", R"({"error":{"code":"quota_exhausted"}})", "SERVICE_UNAVAILABLE"},
        {"a dash", R"({"error":{"code":"QUOTA-EXHAUSTED"}})", "SERVICE_UNAVAILABLE"},
        {"101 characters", R"({"error":{"code":")" + std::string(101, 'A') + R"("}})", "SERVICE_UNAVAILABLE"},
        {"a fullwidth letter", R"({"error":{"code":"ＡBC"}})", "SERVICE_UNAVAILABLE"},
        {"a number", R"({"error":{"code":42}})", "SERVICE_UNAVAILABLE"},
        {"no code", R"({"error":{}})", "SERVICE_UNAVAILABLE"},
        {"error not an object", R"({"error":"QUOTA_EXHAUSTED"})", "SERVICE_UNAVAILABLE"},
        {"code at the top", R"({"code":"QUOTA_EXHAUSTED"})", "SERVICE_UNAVAILABLE"},
        {"an array", R"([{"error":{"code":"QUOTA_EXHAUSTED"}}])", "SERVICE_UNAVAILABLE"},
        {"not JSON", "<html>Bad Gateway</html>", "SERVICE_UNAVAILABLE"},
        {"empty body", "", "SERVICE_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(serviceCodeFromEnvelope(c.body), c.code);
    }
}

TEST(ConsumerServiceClientTest, ErrorsAreEqualByCaseAndCode)
{
    EXPECT_EQ(server("A"), server("A"));
    EXPECT_NE(server("A"), server("B"));
    EXPECT_NE(server(""), error(Kind::network));
    EXPECT_EQ(ConsumerServiceError(Kind::network, "ignored"), error(Kind::network));
    EXPECT_STREQ(server("QUOTA_EXHAUSTED").what(), "ConsumerServiceError.server(QUOTA_EXHAUSTED)");
}

TEST_F(ServicePipelineTest, SendsTheRequestAsTheOperationDescribesIt)
{
    transport->queueReply(200, "{}");
    const auto body = nlohmann::json{{"id", "A1B2C3D4"}, {"mode", "smart"}};
    auto task = start({.method = HttpMethod::post, .path = "v1/voice/tasks", .timeout = 65s, .body = body}, "tok-EN_1",
        "https://api.example.com:8443/");
    ui.runUntilIdle();

    ASSERT_EQ(transport->requests().size(), 1U);
    const auto& sent = transport->requests().front();
    EXPECT_EQ(sent.method, HttpMethod::post);
    EXPECT_EQ(sent.url.buffer(), "https://api.example.com:8443/v1/voice/tasks");
    EXPECT_EQ(sent.headers,
        (std::vector<HttpHeader>{{"Authorization", "Bearer tok-EN_1"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(sent.body, R"({"id":"A1B2C3D4","mode":"smart"})");
    EXPECT_EQ(sent.timeout, 65s);
    EXPECT_EQ(sent.maxBodyBytes, 65'536U);
    EXPECT_EQ(outcomeOf(task), Outcome{std::string{"{}"}});
}

TEST_F(ServicePipelineTest, WithoutATokenOrBodyStillSendsTheContentTypeAndNothingElse)
{
    transport->queueReply(200);
    auto task = start({.method = HttpMethod::del, .path = "v1/session"}, std::nullopt, "http://[::1]:4317");
    ui.runUntilIdle();

    ASSERT_EQ(transport->requests().size(), 1U);
    const auto& sent = transport->requests().front();
    EXPECT_EQ(sent.url.buffer(), "http://[::1]:4317/v1/session");
    EXPECT_EQ(sent.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"}}));
    EXPECT_EQ(header(sent, "Authorization"), std::nullopt);
    EXPECT_EQ(sent.body, std::nullopt);
    EXPECT_EQ(outcomeOf(task), Outcome{std::string{}}); // a 2xx without body
}

TEST_F(ServicePipelineTest, OnlyTwoHundredsAreSuccess)
{
    const std::string envelope = R"({"error":{"code":"QUOTA_EXHAUSTED"}})";
    const struct {
        int status;
        Outcome expected;
    } cases[] = {
        {199, server("QUOTA_EXHAUSTED")},
        {200, envelope},
        {204, envelope},
        {299, envelope},
        {300, server("QUOTA_EXHAUSTED")},
        {302, server("QUOTA_EXHAUSTED")},
        {401, server("QUOTA_EXHAUSTED")},
        {500, server("QUOTA_EXHAUSTED")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto outcome = replyTo(c.status, envelope);
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
    }
}

TEST_F(ServicePipelineTest, ARedirectIsAnErrorReplyAndIsNotFollowed)
{
    const auto outcome = replyTo(302, "<html><body>Moved</body></html>");
    EXPECT_EQ(outcome, Outcome{server("SERVICE_UNAVAILABLE")}) << describe(outcome);
    EXPECT_EQ(transport->requests().size(), 1U);
}

TEST_F(ServicePipelineTest, RefusesARepliesLongerThan65536BytesBeforeReadingItsStatus)
{
    const struct {
        const char* why;
        int status;
        std::size_t bytes;
        Outcome expected;
    } cases[] = {
        {"a 2xx of exactly the limit", 200, 65'536, std::string(65'536, ' ')},
        {"a 2xx one byte over", 200, 65'537, error(Kind::invalidResponse)},
        {"an error reply over the limit", 500, 70'000, error(Kind::invalidResponse)},
        {"an error reply of exactly the limit", 500, 65'536, server("SERVICE_UNAVAILABLE")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto outcome = replyTo(c.status, std::string(c.bytes, ' '));
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
    }
}

TEST_F(ServicePipelineTest, TransportFailuresBecomeNetworkOrInvalidResponse)
{
    const struct {
        TransportKind failure;
        Kind expected;
    } cases[] = {
        {TransportKind::notConnected, Kind::network},
        {TransportKind::cannotFindHost, Kind::network},
        {TransportKind::cannotConnect, Kind::network},
        {TransportKind::timedOut, Kind::network},
        {TransportKind::connectionLost, Kind::network},
        {TransportKind::secureConnectionFailed, Kind::network},
        {TransportKind::other, Kind::network},
        {TransportKind::malformedReply, Kind::invalidResponse}, // a reply that is not HTTP
        {TransportKind::replyTooLarge, Kind::invalidResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{kindName(c.failure)});
        transport->queueFailure(c.failure);
        auto task = start({.path = "v1/me"});
        ui.runUntilIdle();
        const auto outcome = outcomeOf(task);
        EXPECT_EQ(outcome, Outcome{error(c.expected)}) << describe(outcome);
    }
    EXPECT_EQ(transport->requests().size(), std::size(cases)); // nothing was resent
}

TEST_F(ServicePipelineTest, ResendsOnceAfterALostConnectionOnlyWhereAllowed)
{
    const struct {
        const char* why;
        Resend resend;
        std::vector<TransportKind> failures; // then a 200 reply
        std::size_t sends;
        Outcome expected;
    } cases[] = {
        {"allowed: the second reply is used", Resend::onceOnLostConnection, {TransportKind::connectionLost}, 2,
            std::string{"ok"}},
        {"allowed, lost twice", Resend::onceOnLostConnection,
            {TransportKind::connectionLost, TransportKind::connectionLost}, 2, error(Kind::network)},
        {"allowed, lost then timed out", Resend::onceOnLostConnection,
            {TransportKind::connectionLost, TransportKind::timedOut}, 2, error(Kind::network)},
        {"allowed, but a time-out is no lost connection", Resend::onceOnLostConnection, {TransportKind::timedOut}, 1,
            error(Kind::network)},
        {"allowed, but a refused connection is none either", Resend::onceOnLostConnection,
            {TransportKind::cannotConnect}, 1, error(Kind::network)},
        {"not allowed", Resend::never, {TransportKind::connectionLost}, 1, error(Kind::network)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        transport = std::make_shared<FakeHttpTransport>();
        for (const auto failure : c.failures)
            transport->queueFailure(failure);
        transport->queueReply(200, "ok");
        const auto body = nlohmann::json{{"id", "task-0001"}};
        auto task = start(
            {.method = HttpMethod::post, .path = "v1/lookups", .timeout = 65s, .body = body, .resend = c.resend},
            "token");
        ui.runUntilIdle();
        const auto outcome = outcomeOf(task);
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
        ASSERT_EQ(transport->requests().size(), c.sends);
        if (c.sends == 2) {
            const auto& first = transport->requests()[0];
            const auto& second = transport->requests()[1];
            EXPECT_EQ(second.url, first.url);
            EXPECT_EQ(second.method, first.method);
            EXPECT_EQ(second.headers, first.headers);
            EXPECT_EQ(second.body, first.body);
            EXPECT_EQ(second.timeout, first.timeout);
        }
    }
}

TEST_F(ServicePipelineTest, NeverResendsAReplyWhateverItsStatus)
{
    const auto outcome = replyTo(503, R"({"error":{"code":"SERVICE_UNAVAILABLE"}})", Resend::onceOnLostConnection);
    EXPECT_EQ(outcome, Outcome{server("SERVICE_UNAVAILABLE")});
    EXPECT_EQ(transport->requests().size(), 1U);
}

TEST_F(ServicePipelineTest, CancellingDuringTheTransferDropsItAtOnce)
{
    auto task = start({.path = "v1/me"});
    ui.runUntilIdle();
    ASSERT_EQ(transport->waiting(), 1U);

    task.cancel();
    ui.runUntilIdle();
    EXPECT_EQ(outcomeOf(task), Outcome{Cancellation{}});
    EXPECT_EQ(transport->cancellations(), 1U);
    EXPECT_EQ(transport->waiting(), 0U);
}

TEST_F(ServicePipelineTest, ACallCancelledAfterItsReplyArrivedStillEndsCancelled)
{
    const struct {
        const char* why;
        std::function<void(FakeHttpTransport&)> arrive;
    } cases[] = {
        {"a success", [](FakeHttpTransport& t) { t.answer(200, "{}"); }},
        {"an error reply", [](FakeHttpTransport& t) { t.answer(500, R"({"error":{"code":"X"}})"); }},
        {"a lost connection that could be resent", [](FakeHttpTransport& t) { t.fail(TransportKind::connectionLost); }},
        {"a time-out", [](FakeHttpTransport& t) { t.fail(TransportKind::timedOut); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto task = start({.method = HttpMethod::post,
            .path = "v1/lookups",
            .body = nlohmann::json::object(),
            .resend = Resend::onceOnLostConnection});
        ui.runUntilIdle();
        const auto before = transport->requests().size();
        c.arrive(*transport); // queued behind the cancellation below
        task.cancel();
        ui.runUntilIdle();
        EXPECT_EQ(outcomeOf(task), Outcome{Cancellation{}});
        EXPECT_EQ(transport->requests().size(), before); // no resend after cancellation
    }
}

TEST_F(ServicePipelineTest, CopiesShareTheSessionWhichGoesWithTheLastCopyAndTheLastCall)
{
    std::weak_ptr<FakeHttpTransport> session = transport;
    Task<std::string> running;
    {
        const Pipeline original{url("https://api.example.com"), std::nullopt, std::exchange(transport, nullptr)};
        const Pipeline copy = original; // NOLINT: the copy is the point
        EXPECT_EQ(copy.session(), original.session());
        // By reference, as a coordinator's field: the client is not touched after the
        // call has started.
        running = Task<std::string>::spawnCallable(ui, [&copy]() -> Awaitable<std::string> {
            const auto request = ServiceRequest{.path = "v1/me"};
            co_return co_await copy.request(request);
        });
        ui.runUntilIdle();
    }
    // Both copies are gone, but the call still running keeps the session.
    ASSERT_FALSE(session.expired());
    session.lock()->answer(200, "late");
    ui.runUntilIdle();
    EXPECT_EQ(outcomeOf(running), Outcome{std::string{"late"}});
    running = {};
    EXPECT_TRUE(session.expired());
}

TEST_F(ServicePipelineTest, DecodesTwoHundredsStrictlyAndRefusesWhatDoesNotDecode)
{
    struct Record {
        std::string id;
        std::int64_t attempt = 0;
    };
    const auto decode = [](const nlohmann::json& json) {
        const JsonFields fields{json, "Record"};
        auto record = Record{.id = fields.string("id"), .attempt = fields.int64("attempt")};
        if (record.attempt < 1) // the records' own content checks
            throw ServiceCheckError::invalidResponse("Record: attempt below 1");
        if (record.id == "badtoken")
            throw ServiceCheckError{ServiceCheckError::Kind::invalidSession, "Record: token"};
        return record;
    };
    const struct {
        const char* why;
        const char* body;
        std::optional<std::string> id; // none: failure
        Kind failure = Kind::invalidResponse;
    } cases[] = {
        {"decodes", R"({"id":"t1","attempt":2,"unknown":true})", "t1"},
        {"not JSON", R"({"id":"t1")", std::nullopt},
        {"empty", "", std::nullopt},
        {"a required key missing", R"({"id":"t1"})", std::nullopt},
        {"a fraction for an integer", R"({"id":"t1","attempt":1.5})", std::nullopt},
        {"null for a string", R"({"id":null,"attempt":1})", std::nullopt},
        {"a failed content check", R"({"id":"t1","attempt":0})", std::nullopt},
        {"a check failing as a session", R"({"id":"badtoken","attempt":1})", std::nullopt, Kind::invalidSession},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        transport->queueReply(200, c.body);
        const Pipeline client{url("https://api.example.com"), std::nullopt, transport};
        std::optional<std::string> decoded;
        std::optional<ConsumerServiceError> failure;
        auto task = Task<>::spawnCallable(ui, [&]() -> Awaitable<void> {
            try {
                const auto request = ServiceRequest{.path = "v1/tasks/t1"};
                decoded = (co_await client.call(request, decode)).id;
            } catch (const ConsumerServiceError& thrown) {
                failure = thrown;
            }
        });
        ui.runUntilIdle();
        EXPECT_TRUE(task.isDone());
        EXPECT_EQ(decoded, c.id);
        if (!c.id) {
            EXPECT_EQ(failure, error(c.failure));
        }
    }
}

TEST(ConsumerServiceClientTest, LocalChecksFailAsTheClientsErrorOfTheirKind)
{
    const struct {
        const char* why;
        std::function<int()> check;
        std::optional<ConsumerServiceError> expected;
    } cases[] = {
        {"passes", [] { return 7; }, std::nullopt},
        {"a refused argument", []() -> int { throw ServiceCheckError::invalidResponse("phone"); },
            error(Kind::invalidResponse)},
        {"a refused token",
            []() -> int {
                throw ServiceCheckError{ServiceCheckError::Kind::invalidSession, "token"};
            },
            error(Kind::invalidSession)},
        {"no stream address",
            []() -> int {
                throw ServiceCheckError{ServiceCheckError::Kind::invalidEndpoint, "url"};
            },
            error(Kind::invalidEndpoint)},
        {"undecodable", []() -> int { throw JsonDecodeError{"x"}; }, error(Kind::invalidResponse)},
        {"already the client's", []() -> int { throw ConsumerServiceError::server("X"); }, server("X")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            EXPECT_EQ(ConsumerServiceClient::checked(c.check), 7);
            EXPECT_FALSE(c.expected);
        } catch (const ConsumerServiceError& failure) {
            EXPECT_EQ(failure, c.expected);
        }
    }
}

TEST_F(ServicePipelineTest, AReplyThatIsNotReadAcceptsAnyTwoHundredBody)
{
    for (const char* body : {"", "not json", "{}"}) {
        SCOPED_TRACE(body);
        transport->queueReply(200, body);
        const Pipeline client{url("https://api.example.com"), std::nullopt, transport};
        auto task = Task<>::spawnCallable(ui, [client]() -> Awaitable<void> {
            const auto request
                = ServiceRequest{.method = HttpMethod::post, .path = "v1/feedback", .body = nlohmann::json::object()};
            co_await client.send(request);
        });
        ui.runUntilIdle();
        EXPECT_EQ(outcomeOf(task), Outcome{std::string{}});
    }
    transport->queueReply(401, R"({"error":{"code":"UNAUTHORIZED"}})");
    const Pipeline client{url("https://api.example.com"), std::nullopt, transport};
    auto refused = Task<>::spawnCallable(ui, [client]() -> Awaitable<void> {
        const auto request = ServiceRequest{.method = HttpMethod::del, .path = "v1/session"};
        co_await client.send(request);
    });
    ui.runUntilIdle();
    EXPECT_EQ(outcomeOf(refused), Outcome{server("UNAUTHORIZED")});
}

} // namespace
} // namespace velmora

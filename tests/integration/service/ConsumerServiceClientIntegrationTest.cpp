// The service client over the real transport, against the stand-in service on loopback,
// over http and over https with a certificate authority made for the run.
#include "client/ConsumerServiceClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "client/BeastHttpTransport.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/JsonFields.h"
#include "support/MainLoop.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"
#include "system/GlibExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = ConsumerServiceError::Kind;
using nlohmann::json;

// The using-declaration gives request public access here, so the tests can send a ServiceRequest
// of their own making. The inherited constructors keep both ways of building a client that the
// tests use: from a shared transport, and from a bare executor.
class Pipeline : public ConsumerServiceClient {
public:
    using ConsumerServiceClient::ConsumerServiceClient;
    using ConsumerServiceClient::request;
};

// An empty type whose defaulted comparison makes two values equal, so a test can write
// Outcome{Cancellation{}} and have it match a task that ended cancelled.
struct Cancellation {
    bool operator==(const Cancellation&) const = default;
};
using Outcome = std::variant<std::string, ConsumerServiceError, Cancellation>;

// Turns the ways a task can end into one comparable value, so a test checks success, failure and
// cancellation with the same ==. Call it once the task is done, as the callers here do by running
// the executor until isDone. An exception of another type passes through and fails the test.
Outcome outcomeOf(const Task<std::string>& task)
{
    try {
        return task.resultForTesting();
    } catch (const ConsumerServiceError& error) {
        return error;
    } catch (const Cancelled&) {
        return Cancellation{};
    }
}

// Builds the text that follows a failed expectation. A body is given by its size alone, so a
// failure on a 65,536-byte reply still prints one short line.
std::string describe(const Outcome& outcome)
{
    if (const auto* body = std::get_if<std::string>(&outcome))
        return "a body of " + std::to_string(body->size()) + " bytes";
    if (const auto* error = std::get_if<ConsumerServiceError>(&outcome))
        return error->what();
    return "cancelled";
}

// Holds only when the outcome is an error and equals the expected one. get_if gives null for a
// body or a cancellation, so those return false here instead of throwing.
bool isError(const Outcome& outcome, const ConsumerServiceError& expected)
{
    const auto* error = std::get_if<ConsumerServiceError>(&outcome);
    return error && *error == expected;
}

// The UI executor of a test, counting what other threads post to it, so that a test can
// act while a reply waits in the queue, before the client has seen it.
class CountingExecutorState {
public:
    // Keeps a reference and owns nothing, so the manual executor must outlive this object.
    explicit CountingExecutorState(ManualExecutor& ui) : ui(ui) { }

    // May run on a background thread while the test thread sleeps in waitForPostsAbove, hence the
    // lock around the count and the wake-up.
    void posted()
    {
        const std::lock_guard lock{m_mutex};
        ++m_posts;
        m_changed.notify_all();
    }
    // Gives a reading to pass to waitForPostsAbove later. Other threads may add to the count as
    // soon as the lock is released, so the number is a lower bound from then on.
    [[nodiscard]] std::size_t posts()
    {
        const std::lock_guard lock{m_mutex};
        return m_posts;
    }
    // Blocks the test thread (not an executor) until more than `count` posts arrived.
    bool waitForPostsAbove(std::size_t count)
    {
        std::unique_lock lock{m_mutex};
        // The predicate is tested before the first sleep, so a post that came before this call is
        // not missed. With count 5, a sixth post ends the wait whether it came earlier or comes
        // now. After 20 seconds without one the result is false, and the test fails instead of
        // hanging.
        return m_changed.wait_for(lock, 20s, [&] { return m_posts > count; });
    }

    // Public because CountingExecutor reaches through it for the context and for the queue it
    // posts to.
    ManualExecutor& ui;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex and only ever raised, so a test compares it with an earlier reading and
    // never has to set it back.
    std::size_t m_posts = 0;
};

// A thin Asio executor over the manual one: it passes work on to the same queue and reports each
// submission to the shared state. Asio copies executors freely, so the count lives outside, in
// CountingExecutorState, and the copies add to one number.
class CountingExecutor {
public:
    // Takes a pointer because copies must share the state and be comparable by it. The state has
    // to outlive the copies, including those held by a running task.
    explicit CountingExecutor(CountingExecutorState* state) noexcept : m_state(state) { }

    // Answers with the manual executor's own context, so Asio objects created on this executor use
    // the services of the context that the test runs.
    [[nodiscard]] asio::execution_context& query(asio::execution::context_t) const noexcept
    {
        return m_state->ui.context();
    }
    // Promises that execute does not run the function inside the call. That holds because execute
    // hands it to asio::post, which only queues. Being static and constexpr, the answer is also
    // known at compile time.
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    // Code that needs a non-blocking executor, as asio::post does, asks for this property. The
    // executor already has it, so the answer is an unchanged copy, and work submitted through that
    // copy is still counted.
    [[nodiscard]] CountingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    // Counts work from whichever thread submits it, the test thread included. A test that wants to
    // see a post from elsewhere must therefore take its reading when its own thread has nothing
    // left to run.
    template <typename Function> void execute(Function&& function) const
    {
        // Queue first, then count: a test woken by the count must find the work queued.
        asio::post(m_state->ui.executor(), std::forward<Function>(function));
        m_state->posted();
    }

    // Equal when both point to the same state, which is what Asio means by equal executors: work
    // given to one could as well be given to the other.
    bool operator==(const CountingExecutor&) const noexcept = default;

private:
    CountingExecutorState* m_state;
};

enum class Scheme { http, https };

class ServiceOverLoopbackTest : public ::testing::TestWithParam<Scheme> {
protected:
    static void SetUpTestSuite()
    {
        authority = std::make_unique<TestCertificateAuthority>();
        const auto issued = authority->issue("loopback", "IP:127.0.0.1");
        standin = std::make_unique<StandinProcess>(StandinProcess::Options{issued.certificateChain, issued.privateKey});
    }
    static void TearDownTestSuite()
    {
        standin.reset();
        authority.reset();
    }
    void SetUp() override { standin->reset(); }

    std::string endpoint() const { return GetParam() == Scheme::https ? standin->tlsEndpoint() : standin->endpoint(); }

    // Builds a new transport, and so a new session, for each client. Calls made through start or
    // call therefore share no kept connection; a test about reuse goes through keptSession
    // instead.
    Pipeline client(std::optional<std::string> bearer = std::nullopt) const
    {
        const auto transport = std::make_shared<BeastHttpTransport>(
            background.executor(), HttpSessionOptions{.trustAnchorsForTesting = authority->certificate()});
        return Pipeline{ConsumerServiceClient::parseEndpoint(endpoint()), std::move(bearer), transport};
    }

    // Returns while the call is still under way, so the lambda owns the client and the request and
    // refers to nothing local to start. The task finishes only if the caller then runs ui.
    Task<std::string> start(ServiceRequest request, std::optional<std::string> bearer = std::nullopt)
    {
        return Task<std::string>::spawnCallable(
            ui, [client = client(std::move(bearer)), request = std::move(request)]() -> Awaitable<std::string> {
                co_return co_await client.request(request);
            });
    }

    Outcome call(ServiceRequest request, std::optional<std::string> bearer = std::nullopt)
    {
        auto task = start(std::move(request), std::move(bearer));
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this function must return an Outcome.
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        return outcomeOf(task);
    }

    // Turns the echoed list of name and value pairs into one object, so a comparison does not
    // depend on the order of the headers. For an outcome without a body it records a failure and
    // returns an empty object, and the test goes on to its next check.
    json echoedHeaders(const Outcome& outcome)
    {
        const auto* body = std::get_if<std::string>(&outcome);
        if (!body) {
            ADD_FAILURE() << describe(outcome);
            return json::object();
        }
        json headers = json::object();
        const auto echoed = parseJson(*body);
        for (const auto& header : echoed.at("headers"))
            headers[header.at("name").get<std::string>()] = header.at("value");
        return headers;
    }

    // A client on a session of its own that the test keeps, to read what it did.
    struct KeptSession {
        // The same transport that the client uses, held by the test as well so that it can read
        // the counters after a call.
        std::shared_ptr<BeastHttpTransport> transport;
        Pipeline client;
    };
    // Overrides the trust anchors whatever the caller passed, so a test gives only the options it
    // is about, such as an idle limit, and https still works against the run's own authority.
    KeptSession keptSession(HttpSessionOptions options = {}) const
    {
        options.trustAnchorsForTesting = authority->certificate();
        auto transport = std::make_shared<BeastHttpTransport>(background.executor(), std::move(options));
        return {transport, Pipeline{ConsumerServiceClient::parseEndpoint(endpoint()), std::nullopt, transport}};
    }

    // Copies the client into the coroutine. The copies share one transport, so calls made one
    // after another through callOn can use the same kept connection.
    Outcome callOn(const Pipeline& client, ServiceRequest request)
    {
        auto task = Task<std::string>::spawnCallable(
            ui, [client, request]() -> Awaitable<std::string> { co_return co_await client.request(request); });
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        return outcomeOf(task);
    }

    std::size_t requestsTo(std::string_view path)
    {
        std::size_t count = 0;
        for (const auto& entry : standin->requests())
            count += entry.at("path") == path ? 1 : 0;
        return count;
    }

    // Held by pointer so that the suite's set-up and tear-down decide when they live, and not
    // static initialization and program exit.
    static inline std::unique_ptr<TestCertificateAuthority> authority;
    static inline std::unique_ptr<StandinProcess> standin;
    // Mutable because client() and keptSession() are const and still take its executor. The
    // transports do their background work here, away from the test thread that runs ui.
    mutable BackgroundExecutor background{2};
    ManualExecutor ui;
};

TEST_P(ServiceOverLoopbackTest, SendsOnlyTheHeadersOfTheRules)
{
    const auto host
        = "127.0.0.1:" + std::to_string(GetParam() == Scheme::https ? *standin->tlsPort() : standin->port());

    const auto signedOut = echoedHeaders(call({.path = "_standin/echo"}));
    // The comparison covers the whole object, so one header more, such as a User-Agent, fails the
    // test. Content-Type is expected even though this request has no body.
    EXPECT_EQ(signedOut, (json{{"Host", host}, {"Content-Type", "application/json"}}));

    // The JSON library keeps object keys sorted, so "context" goes out before "word" although it
    // is written second here. The encoded body is 44 bytes long, which makes the expected
    // Content-Length "44".
    const auto body = json{{"word", "ship"}, {"context", "The ship sailed."}};
    const auto echoed = call({.method = HttpMethod::post, .path = "_standin/echo", .body = body}, "tok_EN-1");
    EXPECT_EQ(echoedHeaders(echoed),
        (json{{"Host", host}, {"Authorization", "Bearer tok_EN-1"}, {"Content-Type", "application/json"},
            {"Content-Length", std::to_string(encodeJson(body).size())}}));
    EXPECT_EQ(parseJson(std::get<std::string>(echoed)).at("body"), R"({"context":"The ship sailed.","word":"ship"})");

    // And the stand-in's own checks accept what the client sends.
    EXPECT_EQ(call({.path = "_standin/checked/public"}), Outcome{std::string{R"({"ok":true})"}});
    const auto object = json::object();
    EXPECT_EQ(call({.method = HttpMethod::post, .path = "_standin/checked/private", .body = object}, standin->signIn()),
        Outcome{std::string{R"({"ok":true})"}});
    const auto refused = call({.path = "_standin/checked/public"}, "token");
    EXPECT_TRUE(isError(refused, ConsumerServiceError::server("UNEXPECTED_AUTHORIZATION"))) << describe(refused);
}

// The limit comes before the status: a 500 reply of 70,000 bytes ends as invalidResponse and not
// as a server error. Each size is also sent chunked, because then no Content-Length announces it
// and the client has to count what it reads.
TEST_P(ServiceOverLoopbackTest, ReadsAtMost65536BytesOfAnyReply)
{
    const struct {
        const char* why;
        json fault;
        std::optional<std::size_t> bytes; // none: invalidResponse
    } cases[] = {
        {"exactly the limit", {{"bodyBytes", 65'536}}, 65'536},
        {"exactly the limit, chunked", {{"bodyBytes", 65'536}, {"chunked", true}}, 65'536},
        {"one byte over", {{"bodyBytes", 65'537}}, std::nullopt},
        {"one byte over, chunked", {{"bodyBytes", 65'537}, {"chunked", true}}, std::nullopt},
        {"an error reply over it", {{"status", 500}, {"bodyBytes", 70'000}}, std::nullopt},
        {"an error reply over it, chunked", {{"status", 500}, {"bodyBytes", 70'000}, {"chunked", true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The case is const, so the path is added to a copy. It ties the fault to the one path
        // this test calls.
        auto fault = c.fault;
        fault["path"] = "/_standin/echo";
        standin->scriptFault(fault);
        const auto outcome = call({.path = "_standin/echo"});
        if (c.bytes) {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
            EXPECT_EQ(std::get<std::string>(outcome).size(), *c.bytes);
        } else {
            EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::invalidResponse})) << describe(outcome);
        }
    }
}

TEST_P(ServiceOverLoopbackTest, StopsReadingAtTheFirstByteOverTheLimit)
{
    // 16 MiB is more than the loopback connection can hold in its buffers, so the stand-in
    // can write it all only if the client reads it all.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        // Empties the record so that at(0) below is the request of this round and not of the one
        // before.
        standin->reset();
        standin->scriptFault(
            {{"path", "/_standin/echo"}, {"status", 500}, {"bodyBytes", 16 * 1024 * 1024}, {"chunked", chunked}});
        const auto outcome = call({.path = "_standin/echo"});
        EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::invalidResponse})) << describe(outcome);
        EXPECT_TRUE(ui.runUntil([&] { return standin->requests().at(0).at("replyCut") == true; }));
    }
}

TEST_P(ServiceOverLoopbackTest, StatusesAndErrorCodes)
{
    // Wraps a code in the shape the client looks for, for example
    // {"error":{"code":"MAINTENANCE"}}.
    const auto envelope = [](const char* code) { return json{{"error", {{"code", code}}}}; };
    const struct {
        const char* why;
        json fault;
        // Statuses 200 to 299 give the body, even an empty one. Other final statuses from 300 up
        // give a server error with the code from the body, or SERVICE_UNAVAILABLE when there is no
        // code or it is not text of the accepted form. An empty code is not a missing one: it
        // passes through as the empty string.
        Outcome expected;
    } cases[] = {
        {"200", {{"status", 200}, {"body", "fine"}}, std::string{"fine"}},
        {"299", {{"status", 299}, {"body", "fine"}}, std::string{"fine"}},
        {"204 without body", {{"status", 204}}, std::string{}},
        {"300", {{"status", 300}, {"json", envelope("QUOTA_EXHAUSTED")}},
            ConsumerServiceError::server("QUOTA_EXHAUSTED")},
        {"402 with its code", {{"status", 402}, {"json", envelope("QUOTA_EXHAUSTED")}},
            ConsumerServiceError::server("QUOTA_EXHAUSTED")},
        {"a code in lower case", {{"status", 400}, {"json", envelope("quota_exhausted")}},
            ConsumerServiceError::server("SERVICE_UNAVAILABLE")},
        {"a code with a dash", {{"status", 400}, {"json", envelope("QUOTA-EXHAUSTED")}},
            ConsumerServiceError::server("SERVICE_UNAVAILABLE")},
        {"a number for a code", {{"status", 400}, {"json", {{"error", {{"code", 7}}}}}},
            ConsumerServiceError::server("SERVICE_UNAVAILABLE")},
        {"not JSON", {{"status", 502}, {"body", "<html>Bad Gateway</html>"}},
            ConsumerServiceError::server("SERVICE_UNAVAILABLE")},
        {"empty", {{"status", 500}}, ConsumerServiceError::server("SERVICE_UNAVAILABLE")},
        {"the empty code", {{"status", 500}, {"json", envelope("")}}, ConsumerServiceError::server("")},
        // Interim replies are skipped as HTTP requires; a 1xx is never the reply itself.
        {"interim 100 and 103 before the reply", {{"interim", {100, 103}}, {"status", 200}, {"body", "fine"}},
            std::string{"fine"}},
        {"an interim 199 before an error", {{"interim", {199}}, {"status", 503}, {"json", envelope("MAINTENANCE")}},
            ConsumerServiceError::server("MAINTENANCE")},
        {"a 199 that brings a body", {{"status", 199}, {"json", envelope("QUOTA_EXHAUSTED")}},
            ConsumerServiceError{Kind::invalidResponse}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto fault = c.fault;
        fault["path"] = "/_standin/echo";
        standin->scriptFault(fault);
        const auto outcome = call({.path = "_standin/echo"});
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
    }
}

TEST_P(ServiceOverLoopbackTest, DoesNotFollowARedirect)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        standin->reset();
        // The redirect target would answer with an ok body, so a client that followed it would end
        // in success and leave a second request in the record. The reply has no error code, hence
        // the general SERVICE_UNAVAILABLE.
        standin->scriptFault(
            {{"path", "/_standin/echo"}, {"status", status}, {"redirect", "/_standin/checked/public"}});
        const auto outcome = call({.path = "_standin/echo"});
        EXPECT_TRUE(isError(outcome, ConsumerServiceError::server("SERVICE_UNAVAILABLE"))) << describe(outcome);
        EXPECT_EQ(standin->requests().size(), 1U); // nothing went to the new location
    }
}

TEST_P(ServiceOverLoopbackTest, ResendsOnceAfterALostConnectionOnlyWhereAllowed)
{
    const struct {
        const char* why;
        Resend resend;
        json fault;
        std::size_t sends;
        bool succeeds;
    } cases[] = {
        {"dropped mid-reply once, resend allowed", Resend::onceOnLostConnection, {{"drop", "midReply"}}, 2, true},
        {"dropped before the reply once, resend allowed", Resend::onceOnLostConnection, {{"drop", "beforeReply"}}, 2,
            true},
        {"dropped every time, resend allowed", Resend::onceOnLostConnection, {{"drop", "midReply"}, {"always", true}},
            2, false},
        {"dropped once, no resend", Resend::never, {{"drop", "midReply"}}, 1, false},
        {"an error reply is never resent", Resend::onceOnLostConnection, {{"status", 503}}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        standin->reset();
        auto fault = c.fault;
        fault["path"] = "/_standin/echo";
        standin->scriptFault(fault);
        const auto body = json{{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"word", "ship"}};
        const auto outcome = call(
            {.method = HttpMethod::post, .path = "_standin/echo", .timeout = 65s, .body = body, .resend = c.resend},
            "token");
        EXPECT_EQ(std::holds_alternative<std::string>(outcome), c.succeeds) << describe(outcome);
        // The 503 case also fails, but with a server error, so only the dropped connections are
        // checked for network.
        if (!c.succeeds && c.fault.contains("drop")) {
            EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::network})) << describe(outcome);
        }
        const auto received = standin->requests();
        ASSERT_EQ(received.size(), c.sends);
        for (const auto& entry : received) { // the identical request each time
            EXPECT_EQ(entry.at("method"), "POST");
            // Comparing with the first entry shows that the second send repeats the headers, the
            // bearer among them, and does not build a different request.
            EXPECT_EQ(entry.at("headers"), received.front().at("headers"));
            EXPECT_EQ(entry.at("body"), encodeJson(body));
        }
    }
}

TEST_P(ServiceOverLoopbackTest, CancellingDuringTheTransferClosesTheConnectionAtOnce)
{
    standin->scriptFault({{"path", "/_standin/echo"}, {"delayMs", 60'000}});
    // The time-out is twice the scripted delay, so neither the reply nor the deadline comes before
    // the cancellation, and only that can end the task.
    auto task = start({.path = "_standin/echo", .timeout = 120s});
    ASSERT_TRUE(ui.runUntil([&] { return standin->requests().size() == 1; }));

    task.cancel();
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(outcomeOf(task), Outcome{Cancellation{}});
    // The stand-in saw the connection go while it was still holding the reply back.
    EXPECT_TRUE(ui.runUntil([&] { return standin->requests().at(0).at("abandoned") == true; }));
}

TEST_P(ServiceOverLoopbackTest, ACallCancelledAfterItsReplyArrivedEndsCancelled)
{
    // The reply is held back a moment: on a kept connection the request is written from the
    // caller's executor, so the test runs it until the stand-in has the request, and only
    // then waits for the reply's hand-over without running anything.
    standin->scriptFault({{"path", "/_standin/echo"}, {"delayMs", 300}});
    // Declared before the task so that it is destroyed after it; the task's executor points to
    // this object.
    CountingExecutorState counting{ui};
    const auto request = ServiceRequest{.path = "_standin/echo"};
    auto task = Task<std::string>::spawnCallable(CountingExecutor{&counting},
        [client = client(), request]() -> Awaitable<std::string> { co_return co_await client.request(request); });
    ASSERT_TRUE(ui.runUntil([&] { return standin->requests().size() == 1; }));
    ui.runUntilIdle();
    // Read after the queue has been run empty. From here the test thread runs nothing, so a
    // further post must come from another thread, bringing the reply.
    const auto before = counting.posts();

    ASSERT_TRUE(counting.waitForPostsAbove(before)); // the reply has arrived and waits in the queue
    task.cancel();
    // Only now does the client's coroutine run on, with both the reply and the cancellation
    // waiting for it. The cancellation must win, so the caller never gets a body after cancelling.
    ui.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(outcomeOf(task), Outcome{Cancellation{}});
    EXPECT_EQ(standin->requests().at(0).at("abandoned"), false); // the whole reply had been sent
}

TEST_P(ServiceOverLoopbackTest, ARequestThatTakesTooLongFailsWithNetwork)
{
    standin->scriptFault({{"path", "/_standin/echo"}, {"delayMs", 60'000}});
    // The reply is held for 60 seconds, so the 300 ms limit is what ends the call. A time-out is
    // reported as the same kind as a lost connection, and it closes the connection too, as the
    // last check shows.
    const auto outcome = call({.path = "_standin/echo", .timeout = 300ms});
    EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::network})) << describe(outcome);
    EXPECT_TRUE(ui.runUntil([&] { return standin->requests().at(0).at("abandoned") == true; }));
}

// The shape of an operation: the identifier rule first, so a refused identifier sends
// nothing; an accepted one goes into the path as it is.
Awaitable<std::string> echoTask(Pipeline client, std::string taskID)
{
    // Throws inside the coroutine, so a refusal reaches the test through the task, as
    // invalidResponse, and the lines that build and send the request are not reached.
    ConsumerServiceClient::validateTaskID(taskID);
    const auto request = ServiceRequest{.path = "_standin/echo/" + taskID};
    co_return co_await client.request(request);
}

TEST_P(ServiceOverLoopbackTest, IdentifiersPassTheRuleBeforeTheyGoIntoAPath)
{
    // The cases sit on both sides of the length limits: 8 and 100 characters pass, 7 and 101 do
    // not. The last three are within those lengths, the Chinese one at 10 characters or 30 bytes,
    // so they are refused for their characters: a percent sign, slashes and dots, and letters
    // outside ASCII.
    const struct {
        std::string identifier;
        bool sent;
    } cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"abc_DEF-", true},
        {std::string(100, 'z'), true},
        {"abcdefg", false},
        {std::string(101, 'z'), false},
        {"abc%2Fdef", false},
        {"abcd/../../v1/me", false},
        {"任务标识符任务标识符", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        standin->reset();
        auto task = Task<std::string>::spawnCallable(ui, [this, identifier = c.identifier]() -> Awaitable<std::string> {
            co_return co_await echoTask(client(), identifier);
        });
        ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        const auto outcome = outcomeOf(task);
        if (c.sent) {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
            // The path comes back exactly as joined, so an accepted identifier needs no escaping.
            EXPECT_EQ(parseJson(std::get<std::string>(outcome)).at("path"), "/_standin/echo/" + c.identifier);
            EXPECT_EQ(standin->requests().size(), 1U);
        } else {
            EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::invalidResponse})) << describe(outcome);
            EXPECT_EQ(standin->requests().size(), 0U);
        }
    }
}

TEST_P(ServiceOverLoopbackTest, KeepsItsConnectionForTheNextCallsAndResumesTlsOnANewOne)
{
    const auto [transport, client] = keptSession();
    const auto echo = ServiceRequest{.path = "_standin/echo"};
    for (int call = 0; call < 3; ++call) {
        const auto outcome = callOn(client, echo);
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
    }
    auto counters = transport->counters();
    // Three calls one after another: the first opens the connection and the other two take it
    // again, hence 1 opened and 2 reused.
    EXPECT_EQ(counters.opened, 1U);
    EXPECT_EQ(counters.reused, 2U);

    // Another session never takes this one's connection.
    const auto other = keptSession();
    ASSERT_TRUE(std::holds_alternative<std::string>(callOn(other.client, echo)));
    EXPECT_EQ(other.transport->counters().opened, 1U);
    EXPECT_EQ(other.transport->counters().reused, 0U);

    // Once the server has closed it, the next call opens a new connection, resuming the
    // TLS session of the first.
    EXPECT_GE(standin->closeIdleConnections(), 2U);
    const auto outcome = callOn(client, echo);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
    counters = transport->counters();
    // The closed connection is found and dropped before use, and its replacement makes 2 opened.
    // Over plain http there is no TLS session to resume, so that counter stays at 0.
    EXPECT_EQ(counters.discarded, 1U);
    EXPECT_EQ(counters.opened, 2U);
    EXPECT_EQ(counters.resumed, GetParam() == Scheme::https ? 1U : 0U);
    // Three calls, one from the other session and one after the close make 5. Finding the old
    // connection closed thus cost no extra request.
    EXPECT_EQ(requestsTo("/_standin/echo"), 5U);
}

TEST_P(ServiceOverLoopbackTest, ACallThatMayNotBeResentNeverGoesOutOnAConnectionTheServerClosed)
{
    const auto [transport, client] = keptSession();
    const auto body = json{{"feedback", "kept"}};
    const auto once = ServiceRequest{.method = HttpMethod::post, .path = "_standin/echo", .body = body};
    ASSERT_TRUE(std::holds_alternative<std::string>(callOn(client, once)));

    // The server's idle limit passes just before the next request.
    ASSERT_GE(standin->closeIdleConnections(), 1U);
    const auto outcome = callOn(client, once);
    // Success is the proof here: a request lost on the closed connection could not be sent again,
    // and the call would have ended with a network failure.
    EXPECT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
    const auto received = standin->requests();
    ASSERT_EQ(received.size(), 2U); // each sent once, and answered
    for (const auto& entry : received) {
        EXPECT_FALSE(entry.at("abandoned").get<bool>());
        EXPECT_FALSE(entry.at("replyCut").get<bool>());
    }
    EXPECT_EQ(transport->counters().opened, 2U);
}

TEST_P(ServiceOverLoopbackTest, WhichCallsTakeAKeptConnection)
{
    // Each case makes two calls, so opened is 1 when the second took the kept connection and 2
    // when it did not. With freshIdle at 0 ms a waiting connection counts as no longer fresh. A
    // call that may not be resent then opens its own, while one that may be resent takes the old
    // one, since a loss can be repaired by sending again.
    const struct {
        const char* why;
        HttpSessionOptions options;
        Resend resend;
        std::size_t opened;
    } cases[] = {
        {"a call that may not be resent, once the connection is no longer fresh", {.freshIdle = 0ms}, Resend::never, 2},
        {"a lookup, however long the connection waited", {.freshIdle = 0ms}, Resend::onceOnLostConnection, 1},
        {"a call that may not be resent, on a fresh connection", {}, Resend::never, 1},
        {"none, when the session keeps no connection", {.maxIdleConnections = 0}, Resend::onceOnLostConnection, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto [transport, client] = keptSession(c.options);
        const auto request = ServiceRequest{.path = "_standin/echo", .resend = c.resend};
        for (int call = 0; call < 2; ++call) {
            const auto outcome = callOn(client, request);
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
        }
        EXPECT_EQ(transport->counters().opened, c.opened);
    }
}

// A call on a kept connection runs on the caller's executor, bounded by the connection's
// one timer, which may be waiting for another call's deadline, earlier or later.
TEST_P(ServiceOverLoopbackTest, ACallOnAKeptConnectionEndsAtItsOwnDeadline)
{
    const struct {
        const char* why;
        // In the first case the timer still stands at 10 s and must be brought forward, or the
        // call would run far past its 300 ms. In the second it stands at 200 ms, left from a call
        // that has finished, and must not end the new call before its own 600 ms.
        std::chrono::milliseconds before; // the time-out of a quick call on the connection first
        std::chrono::milliseconds timeout;
    } cases[] = {
        {"the timer waits for a later deadline", 10s, 300ms},
        {"the timer waits for an earlier deadline", 200ms, 600ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        standin->reset();
        const auto session = keptSession();
        ASSERT_TRUE(std::holds_alternative<std::string>(
            callOn(session.client, {.path = "_standin/echo", .timeout = c.before})));
        // Scripted only after the quick call, so that the delay falls on the second request, the
        // one whose deadline is measured.
        standin->scriptFault({{"path", "/_standin/echo"}, {"delayMs", 60'000}});

        const auto start = std::chrono::steady_clock::now();
        const auto outcome = callOn(session.client, {.path = "_standin/echo", .timeout = c.timeout});
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.timeout); // never before its own
        EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::network})) << describe(outcome);
        EXPECT_EQ(session.transport->counters().reused, 1U);
        // Index 1, because the quick call on the same connection is entry 0.
        EXPECT_TRUE(ui.runUntil([&] { return standin->requests().at(1).at("abandoned") == true; }));
    }
}

TEST_P(ServiceOverLoopbackTest, CancellingACallOnAKeptConnectionClosesItAtOnce)
{
    const auto session = keptSession();
    const auto echo = ServiceRequest{.path = "_standin/echo", .timeout = 120s};
    ASSERT_TRUE(std::holds_alternative<std::string>(callOn(session.client, echo)));
    standin->scriptFault({{"path", "/_standin/echo"}, {"delayMs", 60'000}});
    auto task = Task<std::string>::spawnCallable(
        ui, [client = session.client, echo]() -> Awaitable<std::string> { co_return co_await client.request(echo); });
    ASSERT_TRUE(ui.runUntil([&] { return standin->requests().size() == 2; }));

    task.cancel();
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(outcomeOf(task), Outcome{Cancellation{}});
    EXPECT_TRUE(ui.runUntil([&] { return standin->requests().at(1).at("abandoned") == true; }));
    // The cancelled call did take the kept connection, so what was closed is the reused connection
    // and not a new one.
    EXPECT_EQ(session.transport->counters().reused, 1U);

    // The cancelled call's connection is gone: the next call opens one.
    standin->clearFaults();
    ASSERT_TRUE(std::holds_alternative<std::string>(callOn(session.client, echo)));
    EXPECT_EQ(session.transport->counters().opened, 2U);
}

// A kept connection waits for a reply where its caller's executor runs and, between calls,
// stays there: callers whose executors are gone before the session (the tests' manual one,
// the application's GLib one with its reactor thread) leave it usable by the next caller
// and closable with the session.
TEST_P(ServiceOverLoopbackTest, AKeptConnectionOutlivesTheExecutorsThatCalledOnIt)
{
    const auto session = keptSession();
    const auto echo = ServiceRequest{.path = "_standin/echo"};
    using RunUntil = std::function<bool(const std::function<bool()>&)>;
    // Makes two calls on the executor it is given and waits with the function that runs that
    // executor, since ui.runUntil would not drive it. It returns nothing, so ASSERT may be used
    // inside.
    const auto callTwice = [&](const asio::any_io_executor& executor, const RunUntil& runUntil) {
        for (int call = 0; call < 2; ++call) {
            auto task = Task<std::string>::spawnCallable(
                executor, [client = session.client, echo]() -> Awaitable<std::string> {
                    co_return co_await client.request(echo);
                });
            ASSERT_TRUE(runUntil([&] { return task.isDone(); }));
            const auto outcome = outcomeOf(task);
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
        }
    };
    {
        SCOPED_TRACE("a manual executor");
        // Lives only to the end of this block, while the session lives on. The calls that follow
        // show that the connection does not depend on this executor any more.
        ManualExecutor own;
        callTwice(own.executor(), [&](const std::function<bool()>& done) { return own.runUntil(done); });
    }
    {
        SCOPED_TRACE("a GLib executor on the default main context");
        // A second kind of executor, again gone at the end of its block. It runs on the default
        // main context, so pumpUntil drives that loop instead of a method of the executor.
        GlibExecutorContext own;
        callTwice(own.executor(), [](const std::function<bool()>& done) { return velmora::testing::pumpUntil(done); });
    }
    const auto outcome = callOn(session.client, echo);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << describe(outcome);
    const auto counters = session.transport->counters();
    EXPECT_EQ(counters.opened, 1U);
    // Two calls on each of the two short-lived executors and one on ui make five: the first opens
    // the connection and the other four reuse it.
    EXPECT_EQ(counters.reused, 4U);
    EXPECT_EQ(counters.discarded, 0U);
}

TEST_P(ServiceOverLoopbackTest, AKeptConnectionIsClosedOnceItWaitedItsIdleLimit)
{
    const struct {
        const char* why;
        // The idle limit has to take over from the call's deadline whichever comes first. With 10
        // s and 100 ms the connection must close long before the old deadline. With 2 s and 2500
        // ms that deadline passes while the connection is idle, and the later limit must still be
        // met.
        std::chrono::milliseconds timeout; // of the call before the wait
        std::chrono::milliseconds idle;
    } cases[] = {
        {"a limit that ends before the call's deadline", 10s, 100ms},
        // The deadline leaves room for a new TLS connection on a loaded machine under ASan.
        {"a limit that ends after the call's deadline", 2s, 2500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto session = keptSession({.idleTimeout = c.idle});
        const auto echo = ServiceRequest{.path = "_standin/echo", .timeout = c.timeout};
        ASSERT_TRUE(std::holds_alternative<std::string>(callOn(session.client, echo)));
        // Waits for the counter and not for a fixed time, so the next call starts only after the
        // connection has really expired.
        ASSERT_TRUE(ui.runUntil([&] { return session.transport->counters().expired == 1; }));

        ASSERT_TRUE(std::holds_alternative<std::string>(callOn(session.client, echo)));
        const auto counters = session.transport->counters();
        EXPECT_EQ(counters.opened, 2U);
        EXPECT_EQ(counters.reused, 0U);
        EXPECT_EQ(counters.discarded, 0U); // closed by the client, not found closed
    }
}

// The names returned here become the ending of each test's name, so a failure shows which scheme
// it happened on.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, ServiceOverLoopbackTest, ::testing::Values(Scheme::http, Scheme::https),
    [](const ::testing::TestParamInfo<Scheme>& info) { return info.param == Scheme::https ? "https" : "http"; });

// The https road refuses what it cannot trust.
class ServiceTrustTest : public ::testing::Test {
protected:
    // Like the other fixture's call, but the test names the endpoint and the options, because what
    // a session accepts as a certificate is the matter under test. Each call builds a new session,
    // so no connection or TLS session carries over from an earlier one.
    Outcome call(const std::string& endpoint, HttpSessionOptions options)
    {
        const auto transport = std::make_shared<BeastHttpTransport>(background.executor(), std::move(options));
        const Pipeline client{ConsumerServiceClient::parseEndpoint(endpoint), std::nullopt, transport};
        auto task = Task<std::string>::spawnCallable(ui, [client]() -> Awaitable<std::string> {
            const auto request = ServiceRequest{.path = "_standin/echo"};
            co_return co_await client.request(request);
        });
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        return outcomeOf(task);
    }

    TestCertificateAuthority authority;
    BackgroundExecutor background{2};
    ManualExecutor ui;
};

TEST_F(ServiceTrustTest, RefusesACertificateTheSystemDoesNotTrust)
{
    const auto issued = authority.issue("loopback", "IP:127.0.0.1");
    StandinProcess standin{{issued.certificateChain, issued.privateKey}};
    // Our own authority is not in the system's trust store.
    const auto refused = call(standin.tlsEndpoint(), {});
    EXPECT_TRUE(isError(refused, ConsumerServiceError{Kind::network})) << describe(refused);
    // The refusal comes during the TLS handshake, before a request is written, so neither a path
    // nor a bearer would have reached the server.
    EXPECT_EQ(standin.requests().size(), 0U);
    // The same server is fine for a client that trusts the authority.
    const auto accepted = call(standin.tlsEndpoint(), {.trustAnchorsForTesting = authority.certificate()});
    EXPECT_TRUE(std::holds_alternative<std::string>(accepted)) << describe(accepted);
}

TEST_F(ServiceTrustTest, TheDefaultSessionTrustsOnlyTheSystemStore)
{
    const auto issued = authority.issue("loopback", "IP:127.0.0.1");
    StandinProcess standin{{issued.certificateChain, issued.privateKey}};
    const auto callWithDefaultSession = [&](const std::string& endpoint) {
        // Given an executor in place of a transport, the client sets up its own session, and the
        // test has no options through which to add its authority.
        const Pipeline client{ConsumerServiceClient::parseEndpoint(endpoint), std::nullopt, background.executor()};
        auto task = Task<std::string>::spawnCallable(ui, [client]() -> Awaitable<std::string> {
            const auto request = ServiceRequest{.path = "_standin/checked/public"};
            co_return co_await client.request(request);
        });
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        return outcomeOf(task);
    };
    EXPECT_EQ(callWithDefaultSession(standin.endpoint()), Outcome{std::string{R"({"ok":true})"}});
    const auto refused = callWithDefaultSession(standin.tlsEndpoint());
    EXPECT_TRUE(isError(refused, ConsumerServiceError{Kind::network})) << describe(refused);
}

TEST_F(ServiceTrustTest, RefusesACertificateForAnotherHost)
{
    // The authority is accepted in these cases, so the name alone decides. The client connects by
    // address: another address in the loopback range does not match, nor does the name localhost,
    // although it usually leads to the same machine.
    const struct {
        const char* why;
        const char* subjectAltName;
    } cases[] = {
        {"another name", "DNS:other.example"},
        {"another address", "IP:127.0.0.2"},
        {"the loopback name, not the address", "DNS:localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto issued = authority.issue("other", c.subjectAltName);
        StandinProcess standin{{issued.certificateChain, issued.privateKey}};
        const auto refused = call(standin.tlsEndpoint(), {.trustAnchorsForTesting = authority.certificate()});
        EXPECT_TRUE(isError(refused, ConsumerServiceError{Kind::network})) << describe(refused);
        EXPECT_EQ(standin.requests().size(), 0U);
    }
}

TEST_F(ServiceTrustTest, TheSessionLimitBoundsOpeningAConnection)
{
    // A listener that never accepts: the kernel completes the TCP handshake, but no TLS
    // answer ever comes. The request may take a minute; opening the connection may not.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and bind lets the kernel choose a free one. That keeps the test
    // clear of ports already in use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose. It is in network byte order, hence ntohs before it
    // goes into the endpoint.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto endpoint = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const auto transport = std::make_shared<BeastHttpTransport>(background.executor(),
        HttpSessionOptions{.sessionTimeout = 200ms, .trustAnchorsForTesting = authority.certificate()});
    const Pipeline client{ConsumerServiceClient::parseEndpoint(endpoint), std::nullopt, transport};
    auto task = Task<std::string>::spawnCallable(ui, [client]() -> Awaitable<std::string> {
        const auto request = ServiceRequest{.path = "_standin/echo", .timeout = 60s};
        co_return co_await client.request(request);
    });
    EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }, 20s));
    const auto outcome = outcomeOf(task);
    EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::network})) << describe(outcome);
    ::close(listener);
}

TEST_F(ServiceTrustTest, NothingListeningIsANetworkFailure)
{
    unsigned short closedPort = 0;
    {
        StandinProcess standin; // a port that was free a moment ago, now closed again
        closedPort = standin.port();
    }
    // Plain http with default options, so no certificate is involved and the network failure comes
    // from the connection attempt itself.
    const auto outcome = call("http://127.0.0.1:" + std::to_string(closedPort), {});
    EXPECT_TRUE(isError(outcome, ConsumerServiceError{Kind::network})) << describe(outcome);
}

} // namespace
} // namespace velmora

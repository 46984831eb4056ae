// The stand-in's own promises: the checks every service request gets, and its faults.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/JsonFields.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

using nlohmann::json;

class StandinServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        standin = std::make_unique<StandinProcess>();
        token = standin->signIn();
    }
    static void TearDownTestSuite() { standin.reset(); }
    void SetUp() override { standin->reset(); }

    // `at` throws when a member is absent, so a reply without an error code fails the test instead
    // of comparing as some default.
    static std::string codeOf(const StandinProcess::RawReply& reply)
    {
        return parseJson(reply.body).at("error").at("code").get<std::string>();
    }

    static inline std::unique_ptr<StandinProcess> standin;
    static inline std::string token; // a session the stand-in issued
};

TEST_F(StandinServiceTest, RefusesRequestsThatBreakTheRules)
{
    constexpr auto json = "Content-Type: application/json";
    const auto bearer = "Authorization: Bearer " + token;
    // The first two rows are the accepted baselines, one public and one private. The rows after
    // them each break one thing, so the expected status and code can be put down to that one
    // difference.
    const struct {
        const char* why;
        std::string method;
        std::string target;
        std::vector<std::string_view> headers;
        std::string body;
        int status;
        const char* code; // nullptr: accepted
    } cases[] = {
        {"a clean public call", "GET", "/_standin/checked/public", {json}, "", 200, nullptr},
        {"a clean private call", "POST", "/_standin/checked/private", {json, bearer}, "{}", 200, nullptr},
        {"no Content-Type", "GET", "/_standin/checked/public", {}, "", 415, "UNSUPPORTED_MEDIA_TYPE"},
        {"another Content-Type", "GET", "/_standin/checked/public", {"Content-Type: text/plain"}, "", 415,
            "UNSUPPORTED_MEDIA_TYPE"},
        {"a charset appended", "GET", "/_standin/checked/public", {"Content-Type: application/json; charset=utf-8"}, "",
            415, "UNSUPPORTED_MEDIA_TYPE"},
        {"a cookie", "GET", "/_standin/checked/public", {json, "Cookie: a=b"}, "", 400, "UNEXPECTED_HEADER"},
        {"a user agent", "GET", "/_standin/checked/public", {json, "User-Agent: x"}, "", 400, "UNEXPECTED_HEADER"},
        {"a token before sign-in", "GET", "/_standin/checked/public", {json, "Authorization: Bearer tok"}, "", 400,
            "UNEXPECTED_AUTHORIZATION"},
        {"a body where none is due", "GET", "/_standin/checked/public", {json}, "{}", 400, "BAD_REQUEST"},
        {"no token", "POST", "/_standin/checked/private", {json}, "{}", 401, "UNAUTHORIZED"},
        {"another scheme", "POST", "/_standin/checked/private", {json, "Authorization: Basic dTpw"}, "{}", 401,
            "UNAUTHORIZED"},
        {"a token the stand-in never issued", "POST", "/_standin/checked/private", {json, "Authorization: Bearer tok"},
            "{}", 401, "UNAUTHORIZED"},
        {"a token breaking the rule", "POST", "/_standin/checked/private", {json, "Authorization: Bearer a.b"}, "{}",
            401, "UNAUTHORIZED"},
        {"no body where one is due", "POST", "/_standin/checked/private", {json, bearer}, "", 400, "BAD_REQUEST"},
        {"a body that is no object", "POST", "/_standin/checked/private", {json, bearer}, "[1]", 400, "BAD_REQUEST"},
        {"a body that is no JSON", "POST", "/_standin/checked/private", {json, bearer}, "{", 400, "BAD_REQUEST"},
        {"an unknown path", "GET", "/v1/nothing-here", {json}, "", 404, "NOT_FOUND"},
        {"a known path, another method", "DELETE", "/_standin/checked/public", {json}, "", 405, "METHOD_NOT_ALLOWED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The request is written by hand so that, besides Host and Content-Length, exactly the
        // row's headers are sent; a client library could add its own, such as a User-Agent, which
        // is itself one of the refused cases.
        std::string request = c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto header : c.headers)
            request += std::string{header} + "\r\n";
        // A POST states its length even when empty, giving "Content-Length: 0", while a GET does
        // so only when the row has a body: "{}" gives 2. The length also marks where this request
        // ends and the echo request behind it starts.
        if (!c.body.empty() || c.method == "POST")
            request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        request += "\r\n" + c.body;
        // Without "Connection: close", which a checked route would refuse: the stand-in keeps
        // the connection, so close our side after one reply.
        const auto reply
            = standin->raw(request + "GET /_standin/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Accepted rows carry no error object, so `codeOf` would throw on them.
        if (c.code) {
            EXPECT_EQ(codeOf(reply), c.code);
        }
    }
}

TEST_F(StandinServiceTest, ScriptedFaultsApplyAsOftenAsAsked)
{
    // The fault counts only requests that match both path and method. The first GET uses one of
    // the two, the POST passes untouched, the second GET uses the other, and the third GET gets
    // the normal reply.
    standin->scriptFault({{"path", "/_standin/echo"}, {"method", "GET"}, {"times", 2}, {"status", 503},
        {"json", {{"error", {{"code", "MAINTENANCE"}}}}}});
    const auto get = [] { return standin->send("GET", "/_standin/echo", {}); };
    EXPECT_EQ(get().status, 503);
    EXPECT_EQ(standin->send("POST", "/_standin/echo", {}, "{}").status, 200); // another method
    EXPECT_EQ(codeOf(get()), "MAINTENANCE");
    EXPECT_EQ(get().status, 200); // used up
    // Three GETs and one POST: requests answered by a fault are logged like the others, and the
    // call that scripted the fault is not.
    EXPECT_EQ(standin->requests().size(), 4U);

    standin->scriptFault({{"path", "/_standin/echo"}, {"always", true}, {"drop", "beforeReply"}});
    // Status 0 stands for a connection that ended with no reply. Asking twice shows that "always"
    // does not wear out; only `clearFaults` ends it.
    EXPECT_EQ(get().status, 0);
    EXPECT_EQ(get().status, 0);
    standin->clearFaults();
    EXPECT_EQ(get().status, 200);
}

TEST_F(StandinServiceTest, FaultsShapeTheReply)
{
    // The body must be exactly 100 bytes and still parse, so the size is reached without breaking
    // the JSON.
    standin->scriptFault({{"path", "/_standin/echo"}, {"bodyBytes", 100}});
    auto reply = standin->send("GET", "/_standin/echo", {});
    EXPECT_EQ(reply.body.size(), 100U);
    EXPECT_NO_THROW((void)parseJson(reply.body));

    standin->scriptFault({{"path", "/_standin/echo"}, {"redirect", "/elsewhere"}});
    reply = standin->send("GET", "/_standin/echo", {});
    EXPECT_EQ(reply.status, 302);
    EXPECT_NE(reply.headers.find("Location: /elsewhere"), std::string::npos);

    // The server sends 103 and then the real 201 reply. Since the reader takes the first status
    // line as the reply's, everything after the 103 head, including the 201 status line, ends up
    // in `body`.
    standin->scriptFault({{"path", "/_standin/echo"}, {"interim", {103}}, {"status", 201}, {"body", "x"}});
    reply = standin->send("GET", "/_standin/echo", {});
    EXPECT_EQ(reply.status, 103); // the raw reader stops at the first status line
    EXPECT_NE(reply.body.find("HTTP/1.1 201 Created"), std::string::npos);

    // The status line gets through before the connection drops, so the status reads 200 while
    // fewer than the 1000 scripted body bytes arrive.
    standin->scriptFault({{"path", "/_standin/echo"}, {"drop", "midReply"}, {"bodyBytes", 1000}});
    reply = standin->send("GET", "/_standin/echo", {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(reply.body.size(), 1000U);
}

TEST_F(StandinServiceTest, RefusesAFaultItCannotApply)
{
    // In turn: no path, an unknown drop point, both `body` and `json`, an interim status outside
    // 1xx, an unknown member, and text that is not JSON. A misspelt fault is therefore reported at
    // once rather than silently having no effect on a test.
    for (const char* fault :
        {R"({"status":500})", R"({"path":"/x","drop":"sometimes"})", R"({"path":"/x","body":"a","json":{}})",
            R"({"path":"/x","interim":[200]})", R"({"path":"/x","colour":"red"})", "not json"}) {
        SCOPED_TRACE(fault);
        const auto reply = standin->send("POST", "/_standin/faults", {}, fault);
        EXPECT_EQ(reply.status, 400);
    }
}

// Starts its own process instead of using the shared one, because the log size is an option given
// at start. With room for 3 entries, five requests push out the two oldest and keep the rest in
// order of arrival.
TEST(StandinRequestLogTest, KeepsOnlyTheNewestRequests)
{
    StandinProcess small{StandinProcess::Options{.requestLog = 3}};
    // The replies are ignored: only what was logged matters here.
    for (const char* path : {"/v1/first", "/v1/second", "/v1/third", "/v1/fourth", "/v1/fifth"})
        (void)small.send("GET", path, {"Content-Type: application/json"});
    auto paths = [&] {
        std::vector<std::string> seen;
        for (const auto& entry : small.requests())
            seen.push_back(entry.at("path").get<std::string>());
        return seen;
    };
    EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/third", "/v1/fourth", "/v1/fifth"}));

    // After clearing, one more request must be the only entry, so none of the three kept earlier
    // comes back.
    small.clearRequests();
    (void)small.send("GET", "/v1/seventh", {"Content-Type: application/json"});
    EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/seventh"}));
}

} // namespace
} // namespace velmora

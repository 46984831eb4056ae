// The stand-in's voice-task routes and its stream-fault scripting, seen over plain HTTP.
#include <string>

#include <gtest/gtest.h>

#include "service/ConsumerTaskStatus.h"
#include "service/VoiceTaskCreation.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

using nlohmann::json;

constexpr auto kJson = "Content-Type: application/json";

class StandinVoiceTasksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process has to exist before the sign-ins, since `registerAccount` talks to it
        // through `call`.
        standin = std::make_unique<StandinProcess>();
        alice = "Authorization: Bearer " + standin->signIn();
        bob = "Authorization: Bearer " + registerAccount("13912345678");
    }
    static void TearDownTestSuite() { standin.reset(); }
    void SetUp() override { standin->reset(); }

    // A second account, registered by SMS as a client would; its session token.
    static std::string registerAccount(const std::string& phone)
    {
        // The same device identifier goes into both steps, the request for a code and its
        // verification.
        const auto device = std::string{"device-voice-test"};
        const auto asked = call("POST", "/v1/auth/sms", {},
            encodeJson({{"phone", phone}, {"deviceId", device}, {"deviceName", "测试"}, {"intent", "register"}}));
        EXPECT_EQ(asked.status, 200) << asked.body;
        const auto challenge = parseJson(asked.body).at("challengeId").get<std::string>();
        std::string code;
        const auto outbox = parseJson(standin->send("GET", "/_standin/sms", {}).body);
        // The outbox may hold messages for other challenges, so the code is picked by challenge;
        // if several match, the last one wins.
        for (const auto& message : outbox.at("messages")) {
            if (message.at("challengeId") == challenge)
                code = message.at("code").get<std::string>();
        }
        const auto verified = call("POST", "/v1/auth/session", {},
            encodeJson({{"challengeId", challenge}, {"code", code}, {"deviceId", device}}));
        EXPECT_EQ(verified.status, 200) << verified.body;
        return parseJson(verified.body).at("token").get<std::string>();
    }

    // A request with exactly the client's headers. Without "Connection: close", which a
    // service route refuses, the stand-in keeps the connection: a control request that
    // closes it follows.
    static StandinProcess::RawReply call(
        std::string_view method, std::string_view target, std::string_view who, const std::string& body)
    {
        // An empty `who` leaves out the Authorization line altogether, as the sign-in routes need:
        // they are called before there is a token.
        auto request = std::string{method} + " " + std::string{target} + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            + std::string{kJson} + "\r\n" + (who.empty() ? std::string{} : std::string{who} + "\r\n");
        // A POST without a body still sends "Content-Length: 0". Without it, nothing would state
        // where the request ends and the clock request after it begins.
        if (method == "POST")
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        return standin->raw(request + "GET /_standin/clock HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    // The default for `who` is evaluated at each call, so it sees the header that SetUpTestSuite
    // stored in `alice`, not the empty string it started as.
    static StandinProcess::RawReply post(std::string_view target, const json& body, std::string_view who = alice)
    {
        return call("POST", target, who, encodeJson(body));
    }
    // Sends no body at all, not an empty JSON object, for the routes that take everything from the
    // path.
    static StandinProcess::RawReply postEmpty(std::string_view target, std::string_view who = alice)
    {
        return call("POST", target, who, {});
    }
    static StandinProcess::RawReply get(std::string_view target, std::string_view who = alice)
    {
        return call("GET", target, who, {});
    }
    static std::string codeOf(const StandinProcess::RawReply& reply)
    {
        return parseJson(reply.body).at("error").at("code").get<std::string>();
    }
    // Makes a "smart" task for alice and returns the undecoded reply, so a test can keep members
    // such as the stream token for later comparison.
    static json created(const std::string& id)
    {
        const auto reply = post("/v1/voice/tasks", {{"id", id}, {"mode", "smart"}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return parseJson(reply.body);
    }

    static inline std::unique_ptr<StandinProcess> standin;
    static inline std::string alice; // the seeded account's Authorization header
    static inline std::string bob; // another account's
};

TEST_F(StandinVoiceTasksTest, ACreatedTaskIsOneTheClientCanStream)
{
    const auto id = randomUuid();
    const auto reply
        = post("/v1/voice/tasks", {{"id", id}, {"mode", "original"}, {"vocabulary", {"墨川"}}, {"language", "en"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto creation = decodeVoiceTaskCreation(parseJson(reply.body));
    EXPECT_EQ(creation.task, (VoiceTaskIdentity{id, "active", 1}));
    EXPECT_NO_THROW(checkVoiceStream(creation));

    const auto tasks = parseJson(standin->send("GET", "/_standin/voice-tasks", {}).body);
    EXPECT_EQ(tasks.at(id).at("mode"), "original");
    EXPECT_EQ(tasks.at(id).at("vocabulary"), json{"墨川"});
    EXPECT_EQ(tasks.at(id).at("language"), "en");
    EXPECT_EQ(tasks.at(id).at("streamTokenUnused"), true);

    // Its status is the client's record; another account does not see it.
    const auto status = decodeConsumerTaskStatus(parseJson(get("/v1/tasks/" + id).body));
    EXPECT_EQ(status, (ConsumerTaskStatus{id, "active", 1, std::nullopt}));
    // For another account the task looks absent: 404 with TASK_NOT_FOUND, not a reply that would
    // admit it exists.
    EXPECT_EQ(get("/v1/tasks/" + id, bob).status, 404);
    EXPECT_EQ(codeOf(get("/v1/tasks/" + id, bob)), "TASK_NOT_FOUND");

    // The same identifier again is refused.
    const auto again = post("/v1/voice/tasks", {{"id", id}, {"mode", "smart"}});
    // The second body differs in mode, "smart" against "original", so the conflict rests on the
    // identifier alone and repeating a creation does not return the existing task.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(codeOf(again), "TASK_CONFLICT");
}

TEST_F(StandinVoiceTasksTest, RefusesCreationBodiesTheClientNeverSends)
{
    // Each row departs from a valid body in one respect. "Smart" shows that modes are matched by
    // case, and the empty vocabulary and null language show that an optional member must be left
    // out when it has no value.
    const struct {
        const char* why;
        json body;
    } cases[] = {
        {"no id", {{"mode", "smart"}}},
        {"an empty id", {{"id", ""}, {"mode", "smart"}}},
        {"a numeric id", {{"id", 7}, {"mode", "smart"}}},
        {"no mode", {{"id", "task-0001"}}},
        {"an unknown mode", {{"id", "task-0001"}, {"mode", "Smart"}}},
        {"an empty vocabulary, which the client leaves out",
            {{"id", "task-0001"}, {"mode", "smart"}, {"vocabulary", json::array()}}},
        {"a vocabulary of numbers", {{"id", "task-0001"}, {"mode", "smart"}, {"vocabulary", {1}}}},
        {"a null language", {{"id", "task-0001"}, {"mode", "smart"}, {"language", nullptr}}},
        {"an unknown member", {{"id", "task-0001"}, {"mode", "smart"}, {"sampleRate", 16000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto reply = post("/v1/voice/tasks", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(codeOf(reply), "BAD_REQUEST");
    }
    // Most rows use this otherwise acceptable identifier, so its absence shows that a refused body
    // leaves no task behind.
    EXPECT_FALSE(parseJson(standin->send("GET", "/_standin/voice-tasks", {}).body).contains("task-0001"));
}

TEST_F(StandinVoiceTasksTest, NoTaskIsMadeWithoutVoiceAllowance)
{
    ASSERT_EQ(standin->send("POST", "/_standin/quota", {}, encodeJson({{"voice", 0}})).status, 200);
    const auto id = randomUuid();
    const auto refused = post("/v1/voice/tasks", {{"id", id}, {"mode", "smart"}});
    EXPECT_EQ(refused.status, 402);
    EXPECT_EQ(codeOf(refused), "QUOTA_EXHAUSTED");
    // The refusal must come before anything is stored. If the task had been kept, this would not
    // be 404, and the last creation, which reuses the identifier, would meet a conflict instead of
    // 200.
    EXPECT_EQ(get("/v1/tasks/" + id).status, 404);
    ASSERT_EQ(standin->send("POST", "/_standin/quota", {}, encodeJson({{"voice", 20'000}})).status, 200);
    EXPECT_EQ(post("/v1/voice/tasks", {{"id", id}, {"mode", "smart"}}).status, 200);
}

TEST_F(StandinVoiceTasksTest, CancellingEndsAnActiveTaskOnly)
{
    const auto id = randomUuid();
    created(id);
    // Bob tries first, while the task is still active, so his 404 comes from ownership and not
    // from the task's state. Alice's request then succeeds on the same task.
    EXPECT_EQ(postEmpty("/v1/tasks/" + id + "/cancel", bob).status, 404);
    const auto reply = postEmpty("/v1/tasks/" + id + "/cancel");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(parseJson(reply.body), (json{{"id", id}, {"state", "cancelled"}}));
    // Asks again through the status route, so the new state is known to be stored and not just
    // echoed in the cancel reply.
    EXPECT_EQ(parseJson(get("/v1/tasks/" + id).body).at("state"), "cancelled");
    EXPECT_EQ(postEmpty("/v1/tasks/unknown-task/cancel").status, 404);
}

TEST_F(StandinVoiceTasksTest, MetricsAreCheckedAndKept)
{
    const auto id = randomUuid();
    created(id);
    const auto good
        = json{{"attempt", 1}, {"insertion", "confirmed"}, {"interaction", "crossApp"}, {"stopToResultMs", 840}};
    EXPECT_EQ(post("/v1/tasks/" + id + "/metrics", good).status, 200);
    // The rows cover a missing required member, values outside the two fixed word lists, a time
    // that is not a whole number of at least zero, and a member the route does not know.
    const struct {
        const char* why;
        json body;
    } refused[] = {
        {"no attempt", {{"insertion", "copy"}, {"interaction", "practice"}}},
        {"an unknown insertion", {{"attempt", 1}, {"insertion", "pasted"}, {"interaction", "practice"}}},
        {"an unknown interaction", {{"attempt", 1}, {"insertion", "copy"}, {"interaction", "menu"}}},
        {"a negative time",
            {{"attempt", 1}, {"insertion", "copy"}, {"interaction", "practice"}, {"stopToResultMs", -1}}},
        {"a fractional time",
            {{"attempt", 1}, {"insertion", "copy"}, {"interaction", "practice"}, {"stopToResultMs", 1.5}}},
        {"an unknown member", {{"attempt", 1}, {"insertion", "copy"}, {"interaction", "practice"}, {"extra", true}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(post("/v1/tasks/" + id + "/metrics", c.body).status, 400);
    }
    EXPECT_EQ(post("/v1/tasks/" + id + "/metrics", good, bob).status, 404);
    const auto tasks = parseJson(standin->send("GET", "/_standin/voice-tasks", {}).body);
    // The list holds the one good report exactly as sent, so neither the refused bodies nor bob's
    // attempt added anything.
    EXPECT_EQ(tasks.at(id).at("metrics"), json::array({good}));
}

TEST_F(StandinVoiceTasksTest, ARetryIsANewAttemptWithANewToken)
{
    const auto id = randomUuid();
    const auto first = created(id);
    const auto reply = postEmpty("/v1/voice/tasks/" + id + "/retry");
    // A retry keeps the identifier and moves the attempt from 1 to 2. The token must change with
    // it, so the two attempts cannot share one stream token, and the status route must show the
    // new number too.
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto retried = decodeVoiceTaskCreation(parseJson(reply.body));
    EXPECT_EQ(retried.task, (VoiceTaskIdentity{id, "active", 2}));
    EXPECT_NE(retried.streamToken, first.at("streamToken").get<std::string>());
    EXPECT_NO_THROW(checkVoiceStream(retried));
    EXPECT_EQ(parseJson(get("/v1/tasks/" + id).body).at("attempt"), 2);
    EXPECT_EQ(postEmpty("/v1/voice/tasks/" + id + "/retry", bob).status, 404);
}

TEST_F(StandinVoiceTasksTest, StreamFaultsTheStandinCannotApplyAreRefused)
{
    // A fault is checked as a whole before it is taken. Some members depend on others:
    // `afterAudioFrames` and "endRecording" are refused at "ready" though accepted at "transcript"
    // below, and a `code` needs "close" beside it. A frame may have only one kind of content, so
    // `binary` together with `text` is refused.
    const json refused[] = {
        json::array({{{"at", "ready"}, {"then", "drop"}}, {{"at", "nowhere"}}}), // one bad fault spoils the lot
        {{"then", "drop"}},
        {{"at", "ready"}, {"afterAudioFrames", 2}},
        {{"at", "transcript"}, {"afterAudioFrames", 0}},
        {{"at", "ready"}, {"then", "endRecording"}},
        {{"at", "ready"}, {"then", "explode"}},
        {{"at", "ready"}, {"code", 1011}},
        {{"at", "ready"}, {"then", "close"}, {"code", 999}},
        {{"at", "ready"}, {"frames", {{{"json", "text"}}}}},
        {{"at", "ready"}, {"frames", {{{"binary", 2}, {"text", "x"}}}}},
        {{"at", "ready"}, {"frames", {{{"sound", 2}}}}},
        {{"at", "ready"}, {"merge", json::array()}},
        {{"at", "ready"}, {"delayMs", 10}},
    };
    for (const auto& fault : refused) {
        SCOPED_TRACE(fault.dump());
        const auto reply = standin->send("POST", "/_standin/voice-stream/faults", {}, encodeJson(fault));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(codeOf(reply), "BAD_FAULT");
    }
    // The accepted counterpart uses members refused above, now in fitting combinations: a frame
    // count of 3 at "transcript", and code 4000 together with "close". The reply counts the faults
    // taken from the array, here 2.
    const auto accepted = standin->send("POST", "/_standin/voice-stream/faults", {},
        encodeJson(json::array({{{"at", "transcript"}, {"afterAudioFrames", 3}, {"then", "endRecording"}},
            {{"at", "result"}, {"merge", {{"polished", false}}}, {"then", "close"}, {"code", 4000}}})));
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(parseJson(accepted.body).at("scripted"), 2);
    EXPECT_EQ(standin->send("DELETE", "/_standin/voice-stream/faults", {}).status, 200);
}

} // namespace
} // namespace velmora

// A synthetic dictation through the real voice stream connection to the stand-in service,
// over ws and over wss: a generated tone goes out as 16 kHz mono s16le chunks while the
// updates come back, up to the receipt; and every scripted fault of the stand-in's stream
// ends as the stream protocol says it must.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/BeastHttpTransport.h"
#include "client/ConsumerServiceClient.h"
#include "client/ConsumerVoiceConnection.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerTaskStatus.h"
#include "service/VoiceTaskCreation.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"
#include "support/ToneChunks.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kBearer = "voice_tester_1"; // for peers that never get as far as a request

using testing::toneChunks;

// What a dictation saw, kept outside the tasks so the test can read it at any time.
struct Dictation {
    std::vector<VoiceUpdate> updates;
    // The value "pending" is also the loop condition in dictate, so storing anything else here
    // ends the receiving. A cancelled dictation stores "given up", which differs from "cancelled",
    // the service's own message.
    std::string outcome = "pending"; // "receipt", "failure:<code>", "cancelled", or the error
    std::string sender = "not started"; // "finished" or the error that stopped it

    // Collects the updates that hold a T, in order of arrival. The values are copied, so the
    // result stays valid while a running dictation appends to updates and moves its elements.
    template <typename T> [[nodiscard]] std::vector<T> all() const
    {
        std::vector<T> found;
        for (const auto& update : updates) {
            if (const auto* value = std::get_if<T>(&update.value))
                found.push_back(*value);
        }
        return found;
    }
};

// Turns an exception into the text the tests compare. A TransportError is looked for first and
// named by its kind; other errors give their what(), which is where strings such as
// "ConsumerServiceError.network" come from.
std::string describe(const std::exception& error)
{
    if (const auto* transport = dynamic_cast<const TransportError*>(&error))
        return "TransportError." + std::string{kindName(transport->kind())};
    return error.what();
}

// The voice session's use of the stream, in short: connect, receive until the stream
// ends; "ready" starts the sender, which sends every chunk and then "finish"; a result is
// acknowledged; the receipt, a failure or a cancellation ends it; the stream is closed.
Awaitable<void> dictate(asio::any_io_executor ui, std::shared_ptr<ConsumerVoiceConnection> connection,
    std::vector<AudioChunk> chunks, std::shared_ptr<Dictation> out)
{
    // Declared outside the try so that the sender's handle lives through the later receives and
    // the close at the end. Declared in the branch that starts it, it would be destroyed before
    // the next receive.
    Task<void> sender;
    try {
        co_await connection->connect();
        while (out->outcome == "pending") {
            const auto update = co_await connection->receive();
            // An empty update is no end of the stream: outcome is still "pending", so the loop
            // receives again. The loop is left only through a final update or an exception.
            if (!update)
                continue;
            out->updates.push_back(*update);
            const auto& value = update->value;
            if (std::holds_alternative<VoiceUpdate::Ready>(value)) {
                out->sender = "sending";
                // The sender runs as its own task so that updates are received while audio still
                // goes out; awaited here, it would leave the transcripts unread until the last
                // chunk was sent. The lambda holds its own copies of the chunks and the shared
                // pointers.
                sender = Task<void>::spawnCallable(ui, [connection, chunks, out]() -> Awaitable<void> {
                    try {
                        for (const auto& chunk : chunks)
                            co_await connection->sendAudio(chunk);
                        co_await connection->finish();
                        out->sender = "finished";
                    } catch (const std::exception& error) {
                        // A refused chunk is noted in sender and goes no further. The receiving
                        // loop carries on and can still reach the receipt, as it must when the
                        // service ends the recording early.
                        out->sender = describe(error);
                    }
                });
            } else if (const auto* result = std::get_if<VoiceUpdate::Result>(&value)) {
                const auto delivery = result->deliveryId;
                // The acknowledgement leaves outcome at "pending", because the receipt comes as a
                // separate, later update. Leaving the loop here would close the stream before it.
                co_await connection->confirmDelivery(delivery);
            } else if (std::holds_alternative<VoiceReceipt>(value)) {
                out->outcome = "receipt";
            } else if (const auto* failure = std::get_if<VoiceUpdate::Failure>(&value)) {
                out->outcome = "failure:" + failure->code;
            } else if (std::holds_alternative<VoiceUpdate::Cancelled>(value)) {
                out->outcome = "cancelled";
            }
        }
    } catch (const Cancelled&) {
        out->outcome = "given up";
        // Rethrowing skips the close below, so a dictation that was given up leaves its connection
        // as it is. ASilentServiceWaitsUntilTheSessionGivesUp depends on this: it sends the cancel
        // over that same connection afterwards.
        throw;
    } catch (const std::exception& error) {
        // A frame may complete the wait the cancel was aimed at: the cancel then surfaces
        // as Asio's own "operation canceled" at the loop's next co_await.
        if (isCancellation(std::current_exception())) {
            out->outcome = "given up";
            throw;
        }
        out->outcome = describe(error);
    }
    co_await connection->close();
}

// A creation the client accepts, for a stream to a peer that is not the stand-in.
VoiceTaskCreation streamableCreation()
{
    // The format describes the same audio as the tone: 16,000 samples a second on one channel at
    // two bytes each, which is 32,000 bytes a second. The token is never sent, since the tests
    // using this creation end while still connecting.
    return VoiceTaskCreation{.task = {.id = randomUuid(), .state = "active", .attempt = 1},
        .streamToken = "vst_unused",
        .streamPath = "/v1/voice/stream",
        .format = "pcm16le",
        .sampleRate = 16'000,
        .channels = 1,
        .maxRecordingMs = 300'000};
}

enum class Scheme { ws, wss };

class VoiceStreamTest : public ::testing::TestWithParam<Scheme> {
protected:
    static void SetUpTestSuite()
    {
        authority = std::make_unique<TestCertificateAuthority>();
        const auto issued = authority->issue("loopback", "IP:127.0.0.1");
        standin = std::make_unique<StandinProcess>(StandinProcess::Options{issued.certificateChain, issued.privateKey});
        // Signed in once for the suite, so the token has to stay valid across the reset that SetUp
        // makes before each test.
        token = standin->signIn();
    }
    static void TearDownTestSuite()
    {
        standin.reset();
        authority.reset();
    }
    void SetUp() override
    {
        standin->reset();
        control("DELETE", "/_standin/voice-stream/faults");
        control("DELETE", "/_standin/voice-streams");
    }

    // Sends a control request and returns the parsed reply, or JSON null for an empty one. A null
    // body means that no body is sent, so a literal JSON null cannot be posted through this
    // method.
    json control(std::string_view method, std::string_view target, const json& body = nullptr)
    {
        const auto reply = standin->send(method, target, {}, body.is_null() ? std::string{} : encodeJson(body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.empty() ? json{} : parseJson(reply.body);
    }
    void scriptStreamFault(const json& fault) { control("POST", "/_standin/voice-stream/faults", fault); }
    json streams() { return control("GET", "/_standin/voice-streams"); }
    // The latest stream's log entry; before any stream, one in which nothing happened yet.
    json lastStream()
    {
        const auto all = streams();
        if (!all.empty())
            return all.back();
        // The waits poll this entry before a stream exists, some through a const copy, where
        // nlohmann's operator[] requires the key to be present. The keys they read are therefore
        // all here, with values that mean "not yet": null for the end and the close code, empty
        // lists for the messages.
        return json{
            {"end", nullptr}, {"sent", json::array()}, {"received", json::array()}, {"clientCloseCode", nullptr}};
    }

    std::string endpoint() const { return GetParam() == Scheme::wss ? standin->tlsEndpoint() : standin->endpoint(); }

    std::shared_ptr<HttpTransport> transport() const
    {
        return std::make_shared<BeastHttpTransport>(
            background.executor(), HttpSessionOptions{.trustAnchorsForTesting = authority->certificate()});
    }

    // The signed-in client, as the voice session holds it.
    std::shared_ptr<ConsumerServiceClient> client() const
    {
        return std::make_shared<ConsumerServiceClient>(
            ConsumerServiceClient::parseEndpoint(endpoint()), token, transport());
    }

    // Pumps ui until the task is done, then returns its result or rethrows its exception. The test
    // thread has to do the pumping, because work queued on a ManualExecutor runs only when the
    // test runs it; simply blocking here would hold up the very task being waited for.
    template <typename T> T await(Task<T> task)
    {
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        if constexpr (std::is_void_v<T>)
            task.resultForTesting();
        else
            return task.resultForTesting();
    }

    VoiceTaskCreation createTask()
    {
        return await(Task<VoiceTaskCreation>::spawnCallable(ui, [client = client()]() -> Awaitable<VoiceTaskCreation> {
            const auto vocabulary = std::vector<std::string>{"墨川", "Kubernetes"};
            co_return co_await client->createVoice(VoiceMode::smart, randomUuid(), vocabulary, "zh");
        }));
    }

    // Each call is a request to /v1/me. AToneIsDictatedUpToItsReceipt counts its two calls in the
    // list of paths it expects.
    ConsumerQuota::Feature voiceAllowance()
    {
        return await(Task<ConsumerAccountSnapshot>::spawnCallable(ui,
                         [client = client()]() -> Awaitable<ConsumerAccountSnapshot> {
                             co_return co_await std::as_const(*client).snapshot();
                         }))
            .quota.voice;
    }

    ConsumerTaskStatus status(const std::string& id)
    {
        return await(Task<ConsumerTaskStatus>::spawnCallable(ui,
            [client = client(), id]() -> Awaitable<ConsumerTaskStatus> { co_return co_await client->taskStatus(id); }));
    }

    // A dictation under way or ended. It keeps the connection besides the task, so that a test can
    // still send a cancel over the stream once the task itself is gone.
    struct Run {
        std::shared_ptr<ConsumerVoiceConnection> connection;
        std::shared_ptr<Dictation> dictation = std::make_shared<Dictation>();
        Task<void> task;
        VoiceTaskCreation creation;
    };

    Run start(std::vector<AudioChunk> chunks, std::optional<VoiceTaskCreation> creation = std::nullopt)
    {
        Run run;
        // createTask pumps ui until the service has answered, so the creation is complete before
        // its stream is made. Passing in a creation reuses its stream token, which is how
        // AStreamTokenIsGoodForOneStream presents the same token twice.
        run.creation = creation ? *creation : createTask();
        // The client is a temporary whose pointer is released at the end of this statement. The
        // connection therefore has to keep whatever it needs by itself.
        run.connection = client()->voiceConnection(run.creation);
        // dictate takes its arguments by value, so they live in the coroutine's frame and stay
        // valid after start has returned.
        run.task = Task<void>::spawn(ui, dictate(ui, run.connection, std::move(chunks), run.dictation));
        return run;
    }

    // Runs until the dictation ended and the stand-in has seen the stream end too.
    Run dictation(std::vector<AudioChunk> chunks, std::optional<VoiceTaskCreation> creation = std::nullopt)
    {
        auto run = start(std::move(chunks), std::move(creation));
        EXPECT_TRUE(ui.runUntil([&] { return run.task.isDone(); }));
        EXPECT_TRUE(ui.runUntil([&] { return !lastStream()["end"].is_null(); }));
        // The stand-in logs the client's close once it has read it, unless it ended the
        // connection itself.
        EXPECT_TRUE(ui.runUntil([&] {
            const auto stream = lastStream();
            const auto end = stream["end"];
            return !stream["clientCloseCode"].is_null() || end == "dropped" || end == "closed" || end == "unauthorized";
        }));
        return run;
    }

    static inline std::unique_ptr<TestCertificateAuthority> authority;
    static inline std::unique_ptr<StandinProcess> standin;
    static inline std::string token; // a session of the seeded account
    // Mutable because the const helpers transport and client take its executor.
    mutable BackgroundExecutor background{2};
    ManualExecutor ui;
};

TEST_P(VoiceStreamTest, AToneIsDictatedUpToItsReceipt)
{
    // Set up before the first client call, so that the search for tokens at the end covers the log
    // lines of the whole test.
    ScopedLogCapture log;
    // Read before the task exists. The charge is checked as a difference to this value, so the
    // test needs no fixed starting quota.
    const auto before = voiceAllowance();
    const auto chunks = toneChunks(20); // two seconds
    const auto run = dictation(chunks);
    const auto& d = *run.dictation;
    ASSERT_EQ(d.outcome, "receipt");
    EXPECT_EQ(d.sender, "finished");

    // Every chunk arrived as one frame, whole and in order.
    const auto stream = lastStream();
    EXPECT_EQ(stream["audioFrames"], 20);
    // 20 chunks of 3,200 bytes make 64,000 bytes, which at 32,000 bytes a second are the two
    // seconds of the tone. The checksum then shows that the order and the content are right as
    // well as the amount.
    EXPECT_EQ(stream["audioBytes"], 64'000);
    EXPECT_EQ(stream["audioChecksum"], testing::audioChecksum(chunks));
    EXPECT_EQ(stream["received"], (json{"authenticate", "finish", "ack"}));
    EXPECT_EQ(stream["clientCloseCode"], 1000);
    EXPECT_EQ(stream["end"], "delivered");

    // The stream's updates, in protocol order.
    ASSERT_FALSE(d.updates.empty());
    EXPECT_EQ(d.updates.front(), VoiceUpdate{VoiceUpdate::Ready{}});
    const auto transcripts = d.all<VoiceUpdate::Transcript>();
    ASSERT_EQ(transcripts.size(), 20U);
    // One transcript answers each chunk. The tenth, at index 9, brings the count to 10 × 3,200 =
    // 32,000 bytes and completes the first second, so it is marked true; the eleventh opens
    // segment 2 and starts again at 3,200 bytes.
    EXPECT_EQ(transcripts[9], (VoiceUpdate::Transcript{1, "第1秒32000字节", true}));
    EXPECT_EQ(transcripts[10], (VoiceUpdate::Transcript{2, "第2秒3200字节", false}));
    EXPECT_EQ(d.all<VoiceUpdate::Recognized>(), (std::vector<VoiceUpdate::Recognized>{{"录音64000字节"}}));
    const auto results = d.all<VoiceUpdate::Result>();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].original, "录音64000字节");
    EXPECT_EQ(results[0].text, "录音64000字节。");
    EXPECT_TRUE(results[0].polished);
    EXPECT_TRUE(isUuid(results[0].deliveryId));
    const auto receipts = d.all<VoiceReceipt>();
    ASSERT_EQ(receipts.size(), 1U);
    EXPECT_EQ(receipts[0], (VoiceReceipt{run.creation.task.id, "delivered", 10, 10, 1}));
    // The receipt must be the last update, since dictate stops receiving once it has one.
    EXPECT_EQ(std::get<VoiceReceipt>(d.updates.back().value), receipts[0]);

    // The task was made as the session asks for it: "zh" is the service's default.
    const auto made = control("GET", "/_standin/voice-tasks").at(run.creation.task.id);
    EXPECT_EQ(made.at("mode"), "smart");
    EXPECT_FALSE(made.contains("language"));
    // The stream's authenticate message has spent the token. A second stream with it is refused,
    // as AStreamTokenIsGoodForOneStream checks.
    EXPECT_EQ(made.at("streamTokenUnused"), false);

    // The service keeps the receipt with the task, and charged the account for it.
    const auto after = voiceAllowance();
    EXPECT_EQ(after.availableUnits, before.availableUnits - 10);
    EXPECT_EQ(after.chargedDuringCycle, before.chargedDuringCycle + 10);
    const auto task = status(run.creation.task.id);
    // The stream itself is no service request: the log holds the creation and the reads.
    std::vector<std::string> paths;
    for (const auto& request : standin->requests())
        paths.push_back(request["path"]);
    EXPECT_EQ(
        paths, (std::vector<std::string>{"/v1/me", "/v1/voice/tasks", "/v1/me", "/v1/tasks/" + run.creation.task.id}));
    EXPECT_EQ(task.state, "delivered");
    EXPECT_EQ(task.receipt, receipts[0]);

    // The upgrade carried nothing of the client's: no bearer, no stream token, no cookie.
    EXPECT_EQ(stream["target"], "/v1/voice/stream");
    // The permitted names are those of the plain WebSocket handshake, so a header added by the
    // client fails here even when its value is harmless. The stream token may appear in no value:
    // authentication happens in a message after the upgrade.
    for (const auto& header : stream["headers"]) {
        const auto name = header["name"].get<std::string>();
        SCOPED_TRACE(name);
        EXPECT_TRUE(name == "Host" || name == "Upgrade" || name == "Connection" || name == "Sec-WebSocket-Key"
            || name == "Sec-WebSocket-Version");
        EXPECT_EQ(header["value"].get<std::string>().find(*run.creation.streamToken), std::string::npos);
    }
    for (const auto& line : log.sink().messages()) {
        EXPECT_EQ(line.find(*run.creation.streamToken), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

TEST_P(VoiceStreamTest, EachScriptedFaultEndsAsTheProtocolSays)
{
    const struct {
        const char* why;
        // The braces matter to nlohmann: a list made up of pairs that start with a string becomes
        // an object, anything else an array. A single frame therefore has one more pair of braces
        // around it, which makes "frames" an array holding one object.
        json fault;
        // The size limit is tested on both sides: a message of 128,000 bytes is accepted and the
        // dictation reaches its receipt, while one of 128,001 is an invalid response. An error
        // code with a space in it, "voice busy", is reported as VOICE_PROCESSING_FAILED instead of
        // being passed on.
        const char* outcome; // as the dictation ends
        std::optional<int> clientClose; // the close code the stand-in read, none when it cut the line
    } cases[] = {
        {"the socket dropped before ready", {{"at", "ready"}, {"then", "drop"}}, "ConsumerServiceError.network",
            std::nullopt},
        {"the socket dropped mid-recording", {{"at", "transcript"}, {"afterAudioFrames", 3}, {"then", "drop"}},
            "ConsumerServiceError.network", std::nullopt},
        {"the service closing mid-recording",
            {{"at", "transcript"}, {"afterAudioFrames", 2}, {"then", "close"}, {"code", 1011}},
            "ConsumerServiceError.network", std::nullopt},
        {"a frame that is not JSON", {{"at", "ready"}, {"frames", {{{"text", "{\"type\":"}}}}},
            "ConsumerServiceError.invalidResponse", 1001},
        {"a binary frame", {{"at", "transcript"}, {"afterAudioFrames", 1}, {"frames", {{{"binary", 4}}}}},
            "ConsumerServiceError.invalidResponse", 1001},
        {"an event the phase does not allow", {{"at", "recognized"}, {"frames", {{{"json", {{"type", "ready"}}}}}}},
            "ConsumerServiceError.invalidResponse", 1001},
        {"a message of 128001 bytes",
            {{"at", "transcript"}, {"afterAudioFrames", 1}, {"frames", {{{"textBytes", 128'001}}}}},
            "ConsumerServiceError.invalidResponse", 1001},
        {"a message of a megabyte", {{"at", "ready"}, {"frames", {{{"textBytes", 1'000'000}}}}},
            "ConsumerServiceError.invalidResponse", 1001},
        {"a message of exactly 128000 bytes",
            {{"at", "transcript"}, {"afterAudioFrames", 1}, {"frames", {{{"textBytes", 128'000}}}}}, "receipt", 1000},
        {"an error for another task",
            {{"at", "transcript"}, {"afterAudioFrames", 1},
                {"frames", {{{"json", {{"type", "error"}, {"taskId", "21EC2020-3AEA-1069-A2DD-08002B30309D"}}}}}}},
            "receipt", 1000},
        {"a cancellation for another attempt",
            {{"at", "recognized"}, {"frames", {{{"json", {{"type", "cancelled"}, {"attempt", 2}}}}}}}, "receipt", 1000},
        {"an error naming no task",
            {{"at", "ready"}, {"frames", {{{"json", {{"type", "error"}, {"taskId", nullptr}, {"attempt", nullptr}}}}}},
                {"then", "silence"}},
            "failure:STREAM_UNAUTHORIZED", 1000},
        {"the service failing the task",
            {{"at", "recognized"}, {"frames", {{{"json", {{"type", "error"}, {"code", "PROVIDER_EMPTY_RESULT"}}}}}},
                {"then", "silence"}},
            "failure:PROVIDER_EMPTY_RESULT", 1000},
        {"an error code out of the rule",
            {{"at", "ready"}, {"frames", {{{"json", {{"type", "error"}, {"code", "voice busy"}}}}}},
                {"then", "silence"}},
            "failure:VOICE_PROCESSING_FAILED", 1000},
        {"the service cancelling the task",
            {{"at", "transcript"}, {"afterAudioFrames", 2}, {"frames", {{{"json", {{"type", "cancelled"}}}}}},
                {"then", "silence"}},
            "cancelled", 1000},
        {"a receipt for another task",
            {{"at", "receipt"},
                {"merge",
                    {{"receipt", {{"taskId", "x"}, {"outcome", "delivered"}, {"chargedUnits", 1}, {"rawUnits", 1}}}}}},
            "ConsumerServiceError.invalidResponse", 1001},
        {"a receipt that cannot be read", {{"at", "receipt"}, {"merge", {{"receipt", "none"}}}},
            "ConsumerServiceError.invalidResponse", 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Takes away the previous case's fault, so that each stream meets only its own.
        control("DELETE", "/_standin/voice-stream/faults");
        scriptStreamFault(c.fault);
        // Five chunks are enough to set off every case, because the largest "afterAudioFrames" in
        // the table is 3. Each run creates a new task, as a token serves one stream only.
        const auto run = dictation(toneChunks(5));
        EXPECT_EQ(run.dictation->outcome, c.outcome);
        const auto stream = lastStream();
        if (c.clientClose) {
            EXPECT_EQ(stream["clientCloseCode"], *c.clientClose) << stream.dump();
        }
    }
}

TEST_P(VoiceStreamTest, ASilentServiceWaitsUntilTheSessionGivesUp)
{
    // Two ways of never getting a result: the service says nothing, or it sends a result whose
    // attempt is null, which the client does not report. Both must leave the dictation waiting.
    for (const auto& fault :
        {json{{"at", "result"}, {"then", "silence"}}, json{{"at", "result"}, {"merge", {{"attempt", nullptr}}}}}) {
        SCOPED_TRACE(fault.dump());
        control("DELETE", "/_standin/voice-stream/faults");
        scriptStreamFault(fault);
        // Uses start and not dictation, which would wait for an end that does not come until the
        // test gives up.
        auto run = start(toneChunks(5));
        // The stand-in has said all it will say: nothing after "recognized", or a result
        // that the stream ignores.
        ASSERT_TRUE(ui.runUntil([&] {
            const auto stream = lastStream();
            return stream["end"] == "silence" || (!stream["sent"].empty() && stream["sent"].back() == "result");
        }));
        ASSERT_TRUE(ui.runUntil([&] { return !run.dictation->all<VoiceUpdate::Recognized>().empty(); }));
        // Runs what is already queued, so that an update which should have been ignored would show
        // up before the checks below.
        ui.runUntilIdle();
        EXPECT_EQ(run.dictation->outcome, "pending");
        EXPECT_TRUE(run.dictation->all<VoiceUpdate::Result>().empty());
        EXPECT_FALSE(run.task.isDone());

        // The user gives up: the session's task is cancelled, then its stream.
        run.task.cancel();
        ASSERT_TRUE(ui.runUntil([&] { return run.task.isDone(); }));
        EXPECT_EQ(run.dictation->outcome, "given up");
        const auto cancelling
            = Task<void>::spawnCallable(ui, [c = run.connection]() -> Awaitable<void> { co_await c->cancel(); });
        ASSERT_TRUE(ui.runUntil([&] { return cancelling.isDone(); }));
        cancelling.resultForTesting();

        ASSERT_TRUE(ui.runUntil([&] { return !lastStream()["clientCloseCode"].is_null(); }));
        const auto stream = lastStream();
        EXPECT_EQ(stream["received"].back(), "cancel");
        EXPECT_EQ(stream["clientCloseCode"], 1000);
        EXPECT_EQ(status(run.creation.task.id).state, "cancelled");
    }
}

TEST_P(VoiceStreamTest, TheServiceEndingTheRecordingStopsTheAudio)
{
    scriptStreamFault({{"at", "transcript"}, {"afterAudioFrames", 4}, {"then", "endRecording"}});
    // 200 chunks give the sender plenty left to do when the service ends the recording after the
    // fourth.
    const auto run = dictation(toneChunks(200));
    const auto& d = *run.dictation;
    EXPECT_EQ(d.outcome, "receipt");
    EXPECT_EQ(d.all<VoiceUpdate::RecordingLimit>().size(), 1U);
    // The sender's next chunk after the end is refused by the stream itself, unless the
    // sender was done before the end arrived (its finish then crossed the service's end).
    EXPECT_TRUE(d.sender == "ConsumerServiceError.invalidResponse" || d.sender == "finished") << d.sender;
    const auto stream = lastStream();
    EXPECT_EQ(stream["audioFrames"], 4);
    // Of the 200 chunks 4 were counted, so at most 196 can arrive late. The real number depends on
    // how many were on their way when the end reached the client, so only the bound is checked.
    EXPECT_LE(stream["lateAudioFrames"].get<int>(), 196);
    // The text covers only the counted chunks: 4 × 3,200 = 12,800 bytes. Late audio must not
    // change it.
    EXPECT_EQ(d.all<VoiceUpdate::Result>().at(0).original, "录音12800字节");
}

TEST_P(VoiceStreamTest, AnUntidiedResultIsNotCharged)
{
    scriptStreamFault({{"at", "result"}, {"merge", {{"polished", false}}}});
    const auto run = dictation(toneChunks(5));
    ASSERT_EQ(run.dictation->outcome, "receipt");
    EXPECT_FALSE(run.dictation->all<VoiceUpdate::Result>().at(0).polished);
    // The same five chunks with a polished result cost 10 units, as the next test shows.
    EXPECT_EQ(run.dictation->all<VoiceReceipt>().at(0).chargedUnits, 0);
}

TEST_P(VoiceStreamTest, AReceiptLostAfterTheAcknowledgementIsInTheTasksStatus)
{
    // The drop comes after the acknowledgement, so the service has recorded the delivery although
    // the client sees only a network error.
    scriptStreamFault({{"at", "receipt"}, {"then", "drop"}});
    const auto run = dictation(toneChunks(5));
    EXPECT_EQ(run.dictation->outcome, "ConsumerServiceError.network");
    EXPECT_EQ(run.dictation->all<VoiceUpdate::Result>().size(), 1U);
    // What the session's receipt fallback reads.
    const auto task = status(run.creation.task.id);
    EXPECT_EQ(task.state, "delivered");
    ASSERT_TRUE(task.receipt.has_value());
    EXPECT_EQ(task.receipt->taskId, run.creation.task.id);
    EXPECT_EQ(task.receipt->chargedUnits, 10);
}

TEST_P(VoiceStreamTest, AStreamTokenIsGoodForOneStream)
{
    const auto creation = createTask();
    ASSERT_EQ(dictation(toneChunks(3), creation).dictation->outcome, "receipt");
    // The same creation again: its token is spent, and the service refuses the stream
    // with an error that names no task.
    const auto again = dictation(toneChunks(3), creation);
    EXPECT_EQ(again.dictation->outcome, "failure:STREAM_UNAUTHORIZED");
    // Here the service ends the connection itself, so there may be no close code from the client.
    // The helper dictation accepts this end without one.
    EXPECT_EQ(lastStream()["end"], "unauthorized");
}

TEST_P(VoiceStreamTest, ATaskCancelledElsewhereEndsItsStream)
{
    // Keeps the stream open and quiet after "recognized", so that the cancellation below is what
    // ends it.
    scriptStreamFault({{"at", "result"}, {"then", "silence"}});
    auto run = start(toneChunks(5));
    ASSERT_TRUE(ui.runUntil([&] { return !run.dictation->all<VoiceUpdate::Recognized>().empty(); }));

    // Cancels by a request from a separate client and not over the stream. The dictation gets no
    // "cancelled" message from this: its stream just ends, which it reports as a network error.
    await(Task<void>::spawnCallable(
        ui, [client = client(), id = run.creation.task.id]() -> Awaitable<void> { co_await client->cancelVoice(id); }));
    ASSERT_TRUE(ui.runUntil([&] { return run.task.isDone(); }));
    EXPECT_EQ(run.dictation->outcome, "ConsumerServiceError.network");
    EXPECT_EQ(lastStream()["end"], "taskCancelled");
    EXPECT_EQ(status(run.creation.task.id).state, "cancelled");
}

TEST_P(VoiceStreamTest, NoAudioAtAllIsTheServicesEmptyAudioFailure)
{
    // With no chunks the sender's loop does nothing, and "finish" follows "ready" directly.
    const auto run = dictation({});
    EXPECT_EQ(run.dictation->outcome, "failure:ASR_EMPTY_AUDIO");
    EXPECT_EQ(status(run.creation.task.id).state, "failed");
}

TEST_P(VoiceStreamTest, AGivenUpReceiveLeavesTheNextFrameToTheNextReceive)
{
    const auto creation = createTask();
    const auto connection = client()->voiceConnection(creation);
    // Starts a coroutine lambda on ui and takes the result type from the awaitable it returns. The
    // call inside decltype is not evaluated, so the work runs once, in the task.
    const auto call = [this](auto work) {
        using T = typename decltype(work())::value_type;
        return Task<T>::spawnCallable(ui, std::move(work));
    };
    const auto connecting = call([connection]() -> Awaitable<void> { co_await connection->connect(); });
    ASSERT_TRUE(ui.runUntil([&] { return connecting.isDone(); }));
    connecting.resultForTesting();
    const auto ready
        = call([connection]() -> Awaitable<std::optional<VoiceUpdate>> { co_return co_await connection->receive(); });
    EXPECT_EQ(await(ready), VoiceUpdate{VoiceUpdate::Ready{}});

    auto abandoned
        = call([connection]() -> Awaitable<std::optional<VoiceUpdate>> { co_return co_await connection->receive(); });
    // Lets the receive get as far as waiting for a frame. Cancelled earlier, it would not test a
    // wait that is broken off.
    ui.runUntilIdle();
    abandoned.cancel();
    ASSERT_TRUE(ui.runUntil([&] { return abandoned.isDone(); }));
    EXPECT_THROW(abandoned.resultForTesting(), Cancelled);

    // The audio makes the stand-in answer with a transcript, which waits for the next receive.
    const auto sending = call([connection]() -> Awaitable<void> {
        const auto silence = AudioChunk(testing::kToneChunkBytes, 0);
        co_await connection->sendAudio(silence);
    });
    ASSERT_TRUE(ui.runUntil([&] { return sending.isDone(); }));
    sending.resultForTesting();
    const auto next
        = call([connection]() -> Awaitable<std::optional<VoiceUpdate>> { co_return co_await connection->receive(); });
    // The count of 3,200 bytes in segment 1 shows that this is the answer to the one chunk sent.
    // Had the abandoned receive swallowed the frame, or its cancellation closed the stream, this
    // receive would not return it.
    EXPECT_EQ(await(next), (VoiceUpdate{VoiceUpdate::Transcript{1, "第1秒3200字节", false}}));

    const auto closing = call([connection]() -> Awaitable<void> { co_await connection->close(); });
    ASSERT_TRUE(ui.runUntil([&] { return closing.isDone(); }));
    EXPECT_TRUE(ui.runUntil([&] { return lastStream()["clientCloseCode"] == 1000; }));
}

// Names the two variants by scheme, so that a failure reads as ws or wss instead of an index.
INSTANTIATE_TEST_SUITE_P(OverWsAndWss, VoiceStreamTest, ::testing::Values(Scheme::ws, Scheme::wss),
    [](const auto& info) { return info.param == Scheme::wss ? std::string{"wss"} : std::string{"ws"}; });

// The stream is verified as the session's requests are: a certificate the session does not
// trust ends the connection before anything is sent.
TEST(VoiceStreamTlsTest, AStreamToAnUntrustedCertificateIsNotOpened)
{
    TestCertificateAuthority authority;
    const auto issued = authority.issue("loopback", "IP:127.0.0.1");
    StandinProcess standin{StandinProcess::Options{issued.certificateChain, issued.privateKey}};
    BackgroundExecutor background{2};
    ManualExecutor ui;
    TestCertificateAuthority stranger; // the client trusts this one only
    const auto transport = std::make_shared<BeastHttpTransport>(
        background.executor(), HttpSessionOptions{.trustAnchorsForTesting = stranger.certificate()});
    const ConsumerServiceClient client{ConsumerServiceClient::parseEndpoint(standin.tlsEndpoint()), kBearer, transport};
    const auto creation = streamableCreation();
    const auto connection = client.voiceConnection(creation);
    auto connecting
        = Task<void>::spawnCallable(ui, [connection]() -> Awaitable<void> { co_await connection->connect(); });
    ASSERT_TRUE(ui.runUntil([&] { return connecting.isDone(); }));
    // Caught by hand because the kind of the error matters too: a timeout or a refused connection
    // would also be a TransportError.
    try {
        connecting.resultForTesting();
        ADD_FAILURE() << "connected to an untrusted certificate";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::secureConnectionFailed);
    }
    const auto reply = standin.send("GET", "/_standin/voice-streams", {});
    EXPECT_EQ(parseJson(reply.body), json::array()); // no stream was ever upgraded
}

// A loopback TCP listener that never accepts: the kernel completes the connection, and
// then nothing answers the upgrade.
class SilentListener {
public:
    SilentListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        // The address starts zeroed, and its port stays 0, which asks the kernel for a free one at
        // bind. getsockname then writes the chosen port back into the same structure, so tests
        // running side by side do not compete for a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_socket, 8) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error{"cannot listen on loopback"};
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_socket); }
    // The object owns the descriptor and closes it in its destructor; a copy would close it a
    // second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_socket = -1;
    unsigned short m_port = 0;
};

TEST(VoiceStreamOpeningTest, OpeningIsBoundByTheSessionsConnectionLimitAndCanBeGivenUp)
{
    SilentListener listener;
    BackgroundExecutor background{2};
    ManualExecutor ui;
    // Starts a connect with the given limit and returns its task. The transport and client are
    // local to this call, so the task holds on to the connection alone.
    const auto connectWith = [&](std::chrono::milliseconds limit) {
        const auto transport
            = std::make_shared<BeastHttpTransport>(background.executor(), HttpSessionOptions{.sessionTimeout = limit});
        const ConsumerServiceClient client{
            ConsumerServiceClient::parseEndpoint(listener.endpoint()), kBearer, transport};
        const auto connection = client.voiceConnection(streamableCreation());
        return Task<void>::spawnCallable(ui, [connection]() -> Awaitable<void> { co_await connection->connect(); });
    };

    const auto limited = connectWith(300ms);
    ASSERT_TRUE(ui.runUntil([&] { return limited.isDone(); }));
    try {
        limited.resultForTesting();
        ADD_FAILURE() << "an upgrade nobody answered succeeded";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
    }

    // The limit is far beyond the 5 seconds allowed for the wait below, so a task that ends within
    // them was ended by the cancel and not by the limit.
    auto abandoned = connectWith(60s);
    // Gets the connect under way first, so that the cancel meets an opening in progress.
    ui.runUntilIdle();
    abandoned.cancel();
    ASSERT_TRUE(ui.runUntil([&] { return abandoned.isDone(); }, 5s));
    EXPECT_THROW(abandoned.resultForTesting(), Cancelled);
}

} // namespace
} // namespace velmora

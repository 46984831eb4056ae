/*
 * Drives ConsumerVoiceConnection over a fake socket and a hand-run executor, so a step of the
 * stream happens only when a test lets it. The fixture wraps the connection's calls in tasks;
 * settle runs the executor and reduces a task to one word, and deliver passes one service frame
 * through a receive. A test moves the stream by connect, a "ready" frame, finish and a result, in
 * that order, then checks the task's outcome, the protocol phase and what the socket sent or was
 * closed with. Socket and connection belong together, so table tests replace both for each case.
 */
#include "client/ConsumerVoiceConnection.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/ConsumerServiceClient.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/FakeWebSocket.h"
#include "support/JsonFields.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using Phase = VoiceProtocolState::Phase;
using TransportKind = TransportError::Kind;

constexpr auto kTask = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Holds hex letters on purpose of the confirm test: its lower-case spelling is a different string
// for the same UUID.
constexpr auto kDelivery = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr auto kToken = "st_0123456789abcdef";

// The task and attempt match the VoiceProtocolState the fixture builds. Change either and the
// frame counts as some other attempt's, as the stale frame in ReceiveTurnsFramesIntoUpdates does.
json event(const char* type)
{
    return json{{"type", type}, {"taskId", kTask}, {"attempt", 1}};
}

json result()
{
    auto frame = event("result");
    frame["originalText"] = "你好世界";
    frame["text"] = "你好，世界。";
    frame["deliveryId"] = kDelivery;
    return frame;
}

json receipt()
{
    auto frame = event("receipt");
    // The task is named twice: once by the frame around it and once by the receipt itself.
    frame["receipt"] = {{"taskId", kTask}, {"outcome", "delivered"}, {"chargedUnits", 6}, {"rawUnits", 6}};
    return frame;
}

// How a call ended, as one word a table can hold.
template <typename T> std::string outcomeOf(const Task<T>& task)
{
    // Asked first, so that a task still waiting is told apart from one that failed.
    if (!task.isDone())
        return "pending";
    try {
        // The value is dropped; the call is made for the exception it rethrows when the task
        // failed. A type not caught below leaves this function and fails the test.
        task.resultForTesting();
        return "ok";
    } catch (const ConsumerServiceError& error) {
        return error.what();
    } catch (const TransportError& error) {
        // The prefix keeps a transport error passed on as it is apart from one translated for the
        // service: "TransportError.connectionLost" from a send, "ConsumerServiceError.network"
        // from a receive.
        return "TransportError." + std::string{kindName(error.kind())};
    } catch (const Cancelled&) {
        return "cancelled";
    }
}

constexpr auto kOk = "ok";
// These must match the text of ConsumerServiceError::what() letter for letter, since outcomeOf
// returns it unaltered.
constexpr auto kInvalidResponse = "ConsumerServiceError.invalidResponse";
constexpr auto kInvalidSession = "ConsumerServiceError.invalidSession";
constexpr auto kNetwork = "ConsumerServiceError.network";

json sentJson(const WebSocketMessage& message)
{
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a wrong kind the payload is parsed all the same.
    EXPECT_EQ(message.kind, WebSocketMessage::Kind::text);
    return parseJson(message.payload);
}

class ConsumerVoiceConnectionTest : public ::testing::Test {
public: // the table of CancelNeverFails drives the fixture from outside
    Task<void> connect()
    {
        // The lambda copies the shared_ptr, so a test that replaces or resets the fixture's
        // connection does not take the object from a task that still uses it. The other wrappers
        // do the same.
        return Task<void>::spawnCallable(ui, [c = connection]() -> Awaitable<void> { co_await c->connect(); });
    }
    Task<std::optional<VoiceUpdate>> receive()
    {
        return Task<std::optional<VoiceUpdate>>::spawnCallable(
            ui, [c = connection]() -> Awaitable<std::optional<VoiceUpdate>> { co_return co_await c->receive(); });
    }
    Task<void> sendAudio(std::size_t bytes, std::uint8_t fill = 0x11)
    {
        return Task<void>::spawnCallable(ui, [c = connection, bytes, fill]() -> Awaitable<void> {
            // A named local of the coroutine, so the bytes outlive each suspension of the send
            // below.
            const auto chunk = AudioChunk(bytes, fill);
            co_await c->sendAudio(chunk);
        });
    }
    Task<void> finish()
    {
        return Task<void>::spawnCallable(ui, [c = connection]() -> Awaitable<void> { co_await c->finish(); });
    }
    Task<void> confirm(std::string delivery)
    {
        return Task<void>::spawnCallable(
            ui, [c = connection, delivery]() -> Awaitable<void> { co_await c->confirmDelivery(delivery); });
    }
    Task<void> cancel()
    {
        return Task<void>::spawnCallable(ui, [c = connection]() -> Awaitable<void> { co_await c->cancel(); });
    }
    Task<void> close()
    {
        return Task<void>::spawnCallable(ui, [c = connection]() -> Awaitable<void> { co_await c->close(); });
    }

    // Runs everything that can run now, then names the result. A task that waits for a frame or a
    // held write comes back as "pending" instead of blocking the test.
    template <typename T> std::string settle(const Task<T>& task)
    {
        ui.runUntilIdle();
        return outcomeOf(task);
    }

    // The service's frame goes through receive; returns what receive gave.
    std::optional<VoiceUpdate> deliver(const json& frame)
    {
        auto task = receive();
        socket->arriveText(encodeJson(frame));
        ui.runUntilIdle();
        EXPECT_EQ(outcomeOf(task), kOk);
        // nullopt stands for a frame that was ignored, but also for a receive that never ended;
        // the check above reports the second. If the receive failed, its exception leaves through
        // here.
        return task.isDone() ? task.resultForTesting() : std::nullopt;
    }

    // Connected and told "ready": recording.
    void recording()
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's
        // later checks may fail as well.
        ASSERT_EQ(settle(connect()), kOk);
        ASSERT_EQ(deliver(event("ready")), VoiceUpdate{VoiceUpdate::Ready{}});
    }

    // Walks the whole way: connecting, recording, processing once finish is called, then
    // awaitingReceipt once the result is read.
    void awaitingReceipt()
    {
        recording();
        ASSERT_EQ(settle(finish()), kOk);
        ASSERT_TRUE(deliver(result()).has_value());
        ASSERT_EQ(phase(), Phase::awaitingReceipt);
    }

    [[nodiscard]] Phase phase() const { return connection->stateForTesting().phase(); }

    // Declared first because the socket takes its executor and the connection takes the socket.
    // Members are destroyed in reverse, so the executor outlives both.
    ManualExecutor ui;
    std::shared_ptr<FakeWebSocket> socket = std::make_shared<FakeWebSocket>(
        ui.executor(), ConsumerServiceClient::parseEndpoint("ws://127.0.0.1:4317/v1/voice/stream"));
    std::shared_ptr<ConsumerVoiceConnection> connection
        = std::make_shared<ConsumerVoiceConnection>(socket, VoiceProtocolState{kTask, 1}, kToken);
};

TEST_F(ConsumerVoiceConnectionTest, ConnectOpensAndAuthenticatesOnce)
{
    EXPECT_EQ(socket->opens(), 0); // made, not started
    EXPECT_EQ(settle(connect()), kOk);
    EXPECT_EQ(socket->opens(), 1);
    ASSERT_EQ(socket->sent().size(), 1U);
    EXPECT_EQ(sentJson(socket->sent()[0]), (json{{"type", "authenticate"}, {"streamToken", kToken}}));
    // Sending the token does not advance the phase; only the service's "ready" does.
    EXPECT_EQ(phase(), Phase::connecting);

    // The token went with the first frame: a second connect has none to send.
    EXPECT_EQ(settle(connect()), kInvalidSession);
    // The refusal comes before the socket is touched: still one open and one frame.
    EXPECT_EQ(socket->opens(), 1);
    EXPECT_EQ(socket->sent().size(), 1U);
}

TEST_F(ConsumerVoiceConnectionTest, ConnectPassesTheTransportsFailureOnUnchanged)
{
    socket->failOpen(TransportKind::secureConnectionFailed);
    EXPECT_EQ(settle(connect()), "TransportError.secureConnectionFailed");
    EXPECT_TRUE(socket->sent().empty());
    // The token was taken all the same: it is good for one attempt to authenticate.
    EXPECT_EQ(settle(connect()), kInvalidSession);
}

TEST_F(ConsumerVoiceConnectionTest, ConnectFailingToSendTheTokenPassesThatOn)
{
    // The socket opens this time and the write of the first frame fails. Like a failed open, it
    // keeps its transport kind.
    socket->failNextWrite(TransportKind::connectionLost);
    EXPECT_EQ(settle(connect()), "TransportError.connectionLost");
}

// Cancelling drops the token even though nothing was ever opened, so a late connect cannot start a
// stream the user has given up.
TEST_F(ConsumerVoiceConnectionTest, ConnectAfterCancelHasNoToken)
{
    EXPECT_EQ(settle(cancel()), kOk);
    EXPECT_EQ(settle(connect()), kInvalidSession);
    EXPECT_EQ(socket->opens(), 0);
}

TEST_F(ConsumerVoiceConnectionTest, ReceiveTurnsFramesIntoUpdates)
{
    recording();
    EXPECT_EQ(deliver(json{{"type", "transcript"}, {"taskId", kTask}, {"attempt", 1}, {"sentenceId", 1},
                  {"text", "你好"}, {"final", false}}),
        (VoiceUpdate{VoiceUpdate::Transcript{1, "你好", false}}));
    // Another attempt's frame: nothing, and the stream goes on.
    auto stale = event("cancelled");
    // The connection was made for attempt 1. Had this "cancelled" been taken as its own, the phase
    // would have left recording, so the unchanged phase below shows that the frame was skipped.
    stale["attempt"] = 2;
    EXPECT_EQ(deliver(stale), std::nullopt);
    EXPECT_EQ(phase(), Phase::recording);
    EXPECT_EQ(socket->closeCode(), std::nullopt);
}

TEST_F(ConsumerVoiceConnectionTest, AFailedReceiveEndsTheStreamWithGoingAway)
{
    // Content that cannot be used comes out as invalidResponse, and so does the transport's
    // malformedReply. The other transport kinds listed come out as network.
    const struct {
        const char* why;
        std::function<void(FakeWebSocket&)> arrive;
        const char* expected;
    } cases[] = {
        {"a binary frame", [](FakeWebSocket& s) { s.arriveBinary("\x01\x02"); }, kInvalidResponse},
        {"an empty binary frame", [](FakeWebSocket& s) { s.arriveBinary(""); }, kInvalidResponse},
        {"not JSON", [](FakeWebSocket& s) { s.arriveText("{\"type\":"); }, kInvalidResponse},
        {"an event the phase refuses", [](FakeWebSocket& s) { s.arriveText(encodeJson(event("ready"))); },
            kInvalidResponse},
        {"an unknown type", [](FakeWebSocket& s) { s.arriveText(encodeJson(event("pong"))); }, kInvalidResponse},
        {"a frame of 128001 bytes",
            [](FakeWebSocket& s) { s.arriveText(encodeJson(event("processing")) + std::string(128'001, ' ')); },
            kInvalidResponse},
        {"a frame the WebSocket cannot read",
            [](FakeWebSocket& s) { s.breakConnection(TransportKind::malformedReply); }, kInvalidResponse},
        {"the connection lost", [](FakeWebSocket& s) { s.breakConnection(TransportKind::connectionLost); }, kNetwork},
        {"the network gone", [](FakeWebSocket& s) { s.breakConnection(TransportKind::notConnected); }, kNetwork},
        {"a TLS failure", [](FakeWebSocket& s) { s.breakConnection(TransportKind::secureConnectionFailed); }, kNetwork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A stream that ended cannot be used again, so each case gets a new pair. The new socket
        // is built in full before the assignment, so the old one can still be asked for its URL.
        socket = std::make_shared<FakeWebSocket>(ui.executor(), socket->url());
        connection = std::make_shared<ConsumerVoiceConnection>(socket, VoiceProtocolState{kTask, 1}, kToken);
        recording();
        // Starts after the stream is set up, so that the single record expected below can only
        // come from the failure.
        ScopedLogCapture log;

        auto failed = receive();
        c.arrive(*socket);
        EXPECT_EQ(settle(failed), c.expected);
        EXPECT_EQ(phase(), Phase::cancelled);
        EXPECT_EQ(socket->closeCode(), ConsumerVoiceConnection::kGoingAway);
        EXPECT_EQ(log.sink().records().size(), 1U); // why the stream ended, for the log
        // The log line may say why the stream ended, but must not carry the stream token.
        for (const auto& line : log.sink().messages())
            EXPECT_EQ(line.find(kToken), std::string::npos);

        // Nothing is sent on a stream that ended.
        const auto sentBefore = socket->sent().size();
        // The phase is cancelled by now, so both calls are refused before they reach the socket;
        // the frame count proves it.
        EXPECT_EQ(settle(sendAudio(3'200)), kInvalidResponse);
        EXPECT_EQ(settle(finish()), kInvalidResponse);
        EXPECT_EQ(socket->sent().size(), sentBefore);
        // And the next receive fails too: the stream is gone.
        const auto next = settle(receive());
        // Two answers are allowed: the first failure again, or network from the closed socket. For
        // a case that expected network the two are the same.
        EXPECT_TRUE(next == c.expected || next == kNetwork) << next;
    }
}

TEST_F(ConsumerVoiceConnectionTest, AFrameOfExactly128000BytesIsRead)
{
    recording();
    auto frame = encodeJson(event("processing"));
    // JSON allows trailing white space, so the padding changes the size and not the meaning. An
    // event of n bytes gets 128,000 − n spaces, which puts the frame right on the limit.
    frame.append(128'000 - frame.size(), ' ');
    auto task = receive();
    socket->arriveText(frame);
    EXPECT_EQ(settle(task), kOk);
    EXPECT_EQ(task.resultForTesting(), VoiceUpdate{VoiceUpdate::Processing{}});
}

// Unlike a failed receive, an error event leaves the socket open and the phase at failed, not
// cancelled. The "ready" at the end shows another difference: while recording it is refused as an
// invalid response, here it is dropped without an error.
TEST_F(ConsumerVoiceConnectionTest, AnErrorEventIsAnUpdateNotAFailure)
{
    recording();
    auto frame = event("error");
    frame["code"] = "QUOTA_EXHAUSTED";
    EXPECT_EQ(deliver(frame), VoiceUpdate{VoiceUpdate::Failure{"QUOTA_EXHAUSTED"}});
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(socket->closeCode(), std::nullopt); // the coordinator closes it
    // After the stream ended, frames are ignored.
    EXPECT_EQ(deliver(event("ready")), std::nullopt);
}

TEST_F(ConsumerVoiceConnectionTest, AudioGoesOutOnlyWhileRecordingInAllowedChunks)
{
    ASSERT_EQ(settle(connect()), kOk);
    EXPECT_EQ(settle(sendAudio(3'200)), kInvalidResponse); // before "ready"
    ASSERT_EQ(deliver(event("ready")), VoiceUpdate{VoiceUpdate::Ready{}});

    // The sizes sit around the rules: 0 is empty, 1 and 31,999 are odd, 32,001 is over the top,
    // while 2 and 32,000 are the smallest and largest that pass.
    const struct {
        std::size_t bytes;
        const char* expected;
    } cases[] = {{0, kInvalidResponse}, {1, kInvalidResponse}, {31'999, kInvalidResponse}, {32'001, kInvalidResponse},
        {2, kOk}, {32'000, kOk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto sentBefore = socket->sent().size();
        EXPECT_EQ(settle(sendAudio(c.bytes, 0x7F)), c.expected);
        // The std::string makes this compare the text; two const char pointers would be compared
        // by address.
        if (c.expected == std::string{kOk}) {
            ASSERT_EQ(socket->sent().size(), sentBefore + 1);
            const auto& frame = socket->sent().back();
            EXPECT_EQ(frame.kind, WebSocketMessage::Kind::binary);
            EXPECT_EQ(frame.payload, std::string(c.bytes, '\x7F'));
        } else {
            EXPECT_EQ(socket->sent().size(), sentBefore);
        }
        // A refused chunk costs only itself: recording goes on and the next case can still send.
        EXPECT_EQ(phase(), Phase::recording);
    }

    ASSERT_EQ(settle(finish()), kOk);
    EXPECT_EQ(settle(sendAudio(3'200)), kInvalidResponse); // after "finish"
}

// Sending and receiving report a lost connection differently: the receive translates it, ends the
// stream and closes the socket, whereas the send passes the transport's error on and touches
// neither phase nor socket.
TEST_F(ConsumerVoiceConnectionTest, ASendFailurePassesTheTransportsErrorOn)
{
    recording();
    socket->failNextWrite(TransportKind::connectionLost);
    EXPECT_EQ(settle(sendAudio(3'200)), "TransportError.connectionLost");
    EXPECT_EQ(phase(), Phase::recording); // a failed send leaves the stream to its reader
    EXPECT_EQ(socket->closeCode(), std::nullopt);
}

TEST_F(ConsumerVoiceConnectionTest, FinishMovesToProcessingBeforeItsFrameGoesOut)
{
    // Refused without side effects, so the same connection can still go on to record.
    EXPECT_EQ(settle(finish()), kInvalidResponse); // connecting
    recording();
    // Holding the write stops finish halfway, which is the only moment when the order of phase
    // change and frame can be seen.
    socket->holdWrites(true);
    auto finishing = finish();
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::processing); // already, while the frame is on the wire
    // The fake lists a frame as sent as soon as its write starts, even while that write is held.
    EXPECT_EQ(sentJson(socket->sent().back()), (json{{"type", "finish"}}));
    socket->releaseWrite();
    EXPECT_EQ(settle(finishing), kOk);
    EXPECT_EQ(settle(finish()), kInvalidResponse); // processing
}

TEST_F(ConsumerVoiceConnectionTest, TheDeliveryIsConfirmedOnlyForTheAcceptedResult)
{
    awaitingReceipt();
    const auto sentBefore = socket->sent().size();
    EXPECT_EQ(settle(confirm("21EC2020-3AEA-1069-A2DD-08002B30309D")), kInvalidResponse);
    // The accepted id in lower case. Ids are compared as exact text here, so the caller must hand
    // back the one it received, unaltered.
    EXPECT_EQ(settle(confirm("3f2504e0-4f89-11d3-9a0c-0305e82c3301")), kInvalidResponse);
    EXPECT_EQ(socket->sent().size(), sentBefore);
    EXPECT_EQ(phase(), Phase::awaitingReceipt);

    EXPECT_EQ(settle(confirm(kDelivery)), kOk);
    EXPECT_EQ(sentJson(socket->sent().back()), (json{{"type", "ack"}, {"deliveryId", kDelivery}}));
    // The acknowledgement alone settles nothing; the phase moves to finished only when the receipt
    // is read.
    EXPECT_EQ(phase(), Phase::awaitingReceipt);

    EXPECT_EQ(deliver(result()), std::nullopt); // the service repeating itself
    EXPECT_TRUE(deliver(receipt()).has_value());
    EXPECT_EQ(phase(), Phase::finished);
    EXPECT_EQ(settle(confirm(kDelivery)), kInvalidResponse);
}

TEST_F(ConsumerVoiceConnectionTest, CancelSendsItsFrameThenClosesNormally)
{
    awaitingReceipt();
    EXPECT_EQ(settle(cancel()), kOk);
    EXPECT_EQ(sentJson(socket->sent().back()), (json{{"type", "cancel"}}));
    EXPECT_EQ(socket->closeCode(), ConsumerVoiceConnection::kNormalClosure);
    EXPECT_EQ(phase(), Phase::cancelled);
    // Cancelling also forgets the accepted delivery, so nothing is left to confirm.
    EXPECT_EQ(connection->stateForTesting().deliveryID(), std::nullopt);
}

TEST_F(ConsumerVoiceConnectionTest, CancelNeverFails)
{
    const struct {
        const char* why;
        // The lambdas capture nothing and get the fixture as an argument, so they act on the
        // socket and connection made for their own case.
        std::function<void(ConsumerVoiceConnectionTest&)> before;
    } cases[] = {
        {"never connected", [](ConsumerVoiceConnectionTest&) {}},
        {"its frame cannot be sent",
            [](ConsumerVoiceConnectionTest& t) {
                t.recording();
                t.socket->failNextWrite(TransportKind::connectionLost);
            }},
        {"the stream already failed",
            [](ConsumerVoiceConnectionTest& t) {
                t.recording();
                auto failing = t.receive();
                t.socket->breakConnection(TransportKind::connectionLost);
                // Run before `failing` goes out of scope, so that the receive has really failed
                // and ended the stream by the time cancel is called.
                t.ui.runUntilIdle();
            }},
        {"already cancelled",
            [](ConsumerVoiceConnectionTest& t) {
                t.recording();
                t.settle(t.cancel());
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        socket = std::make_shared<FakeWebSocket>(ui.executor(), socket->url());
        connection = std::make_shared<ConsumerVoiceConnection>(socket, VoiceProtocolState{kTask, 1}, kToken);
        c.before(*this);
        EXPECT_EQ(settle(cancel()), kOk);
        EXPECT_EQ(phase(), Phase::cancelled);
        // Only the presence of a code is checked, because it differs by case: a stream that failed
        // was already closed with kGoingAway, not with the normal code.
        EXPECT_TRUE(socket->closeCode().has_value()); // whichever close came first stands
    }
}

TEST_F(ConsumerVoiceConnectionTest, CloseEndsTheSocketAndChangesNothingElse)
{
    awaitingReceipt();
    EXPECT_TRUE(deliver(receipt()).has_value());
    const auto sentBefore = socket->sent().size();
    EXPECT_EQ(settle(close()), kOk);
    EXPECT_EQ(socket->closeCode(), ConsumerVoiceConnection::kNormalClosure);
    EXPECT_EQ(socket->sent().size(), sentBefore); // no frame of its own
    // Cancel would have turned this into cancelled; close keeps the phase, so a finished task
    // stays finished.
    EXPECT_EQ(phase(), Phase::finished);
}

TEST_F(ConsumerVoiceConnectionTest, ReceiveWaitsWhileAudioIsSent)
{
    recording();
    auto waiting = receive();
    ui.runUntilIdle();
    // Makes sure the read is truly parked in the socket; otherwise the sends below would not
    // overlap with it.
    ASSERT_TRUE(socket->readWaiting());

    for (int chunk = 0; chunk < 3; ++chunk)
        EXPECT_EQ(settle(sendAudio(3'200, static_cast<std::uint8_t>(chunk))), kOk);
    EXPECT_EQ(outcomeOf(waiting), "pending");
    EXPECT_EQ(socket->sent().size(), 4U); // authenticate and three chunks, in order
    // Index 0 is the authenticate frame, so index 3 is the third chunk, filled with 2.
    EXPECT_EQ(socket->sent()[3].payload, std::string(3'200, '\x02'));

    socket->arriveText(encodeJson(event("recording-ended")));
    EXPECT_EQ(settle(waiting), kOk);
    EXPECT_EQ(waiting.resultForTesting(), VoiceUpdate{VoiceUpdate::RecordingLimit{}});
    // The service ended the recording: the sender's next chunk is refused.
    EXPECT_EQ(settle(sendAudio(3'200)), kInvalidResponse);
}

TEST_F(ConsumerVoiceConnectionTest, AGivenUpReceiveLeavesItsFrameForTheNext)
{
    recording();
    auto abandoned = receive();
    ui.runUntilIdle();
    // Gives up the wait, not the stream. A connection that treated this like a failed read would
    // close the socket and lose the frame that arrives next.
    abandoned.cancel();
    EXPECT_EQ(settle(abandoned), "cancelled");
    EXPECT_EQ(phase(), Phase::recording);
    EXPECT_EQ(socket->closeCode(), std::nullopt); // the stream itself goes on

    socket->arriveText(encodeJson(event("processing")));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::recording); // nobody read it yet
    auto next = receive();
    EXPECT_EQ(settle(next), kOk);
    // The frame that arrived with no reader was kept by the socket and goes to the next receive,
    // and only that read moves the phase.
    EXPECT_EQ(next.resultForTesting(), VoiceUpdate{VoiceUpdate::Processing{}});
    EXPECT_EQ(phase(), Phase::processing);
}

TEST_F(ConsumerVoiceConnectionTest, AGivenUpSendStillCompletesOnTheWire)
{
    recording();
    socket->holdWrites(true);
    auto sending = sendAudio(32'000);
    ui.runUntilIdle();
    ASSERT_EQ(socket->writesWaiting(), 1U);
    sending.cancel();
    // The task ends at once, while its write is still held. Cancelling ends the caller's wait and
    // does not recall the frame.
    EXPECT_EQ(settle(sending), "cancelled");
    EXPECT_EQ(socket->sent().back().payload.size(), 32'000U);
    // The write now completes with no task waiting for it, which must not disturb the phase.
    socket->releaseWrite();
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::recording);
}

TEST_F(ConsumerVoiceConnectionTest, ADroppedConnectionObjectClosesItsSocketNormally)
{
    recording();
    // Gives up the fixture's reference. The fixture holds the socket separately, so its close code
    // can still be read after the connection is gone.
    connection.reset();
    ui.runUntilIdle();
    EXPECT_EQ(socket->closeCode(), ConsumerVoiceConnection::kNormalClosure);
}

} // namespace
} // namespace velmora

// Whole dictations through the voice session: the coordinator over a generated tone, the
// real service client and its voice stream connection, against the stand-in service, up
// to the receipt; and the ends that only a real peer produces: the service ending the
// recording while the last audio is on its way, a receipt lost with the connection, a
// failure sent by the service, and a cancel.
#include "voice/VoiceCoordinator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/ConsumerServiceClient.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "service/NetworkReachability.h"
#include "support/FakeClock.h"
#include "support/JsonFields.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"
#include "support/ToneChunks.h"
#include "voice/MicrophoneError.h"
#include "voice/VoiceAudioSource.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using Phase = VoiceCoordinator::Phase;
using Force = VoiceCoordinator::Force;

using testing::toneChunks;

// A microphone that always may record and whose audio the test plays in.
class SyntheticMicrophone final : public VoiceAudioSource {
public:
    [[nodiscard]] Awaitable<bool> authorize() override { co_return true; }

    [[nodiscard]] std::shared_ptr<ChunkStream> start() override
    {
        stop();
        m_stream = std::make_shared<ChunkStream>(ChunkStream::kDefaultCapacity,
            std::make_exception_ptr(MicrophoneError{MicrophoneError::Kind::backpressure}));
        return m_stream;
    }

    void stop() noexcept override
    {
        if (m_stream)
            m_stream->finish();
    }

    void play(const std::vector<AudioChunk>& chunks)
    {
        for (const auto& chunk : chunks)
            ASSERT_TRUE(m_stream && m_stream->push(chunk));
    }

private:
    std::shared_ptr<ChunkStream> m_stream;
};

// Counts the calls of the session still under way, so that a test ends only once nothing
// of it is left on the sockets: the clean-up of a cancel or a failure runs after the
// session has ended, and its request must not outlive the executors.
class InFlight {
public:
    class Call {
    public:
        explicit Call(std::shared_ptr<int> count) : m_count(std::move(count)) { ++*m_count; }
        ~Call() { --*m_count; }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        std::shared_ptr<int> m_count;
    };

    [[nodiscard]] Call call() const { return Call{m_count}; }
    [[nodiscard]] bool idle() const { return *m_count == 0; }

private:
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
};

class TrackedChannel final : public VoiceChannel {
public:
    TrackedChannel(std::shared_ptr<VoiceChannel> channel, InFlight calls)
        : m_channel(std::move(channel)), m_calls(std::move(calls))
    {
    }
    Awaitable<void> connect() override
    {
        const auto call = m_calls.call();
        co_await m_channel->connect();
    }
    Awaitable<std::optional<VoiceUpdate>> receive() override
    {
        const auto call = m_calls.call();
        co_return co_await m_channel->receive();
    }
    Awaitable<void> sendAudio(AudioChunk chunk) override
    {
        const auto call = m_calls.call();
        co_await m_channel->sendAudio(std::move(chunk));
    }
    Awaitable<void> finish() override
    {
        const auto call = m_calls.call();
        co_await m_channel->finish();
    }
    Awaitable<void> confirmDelivery(std::string deliveryId) override
    {
        const auto call = m_calls.call();
        co_await m_channel->confirmDelivery(std::move(deliveryId));
    }
    Awaitable<void> cancel() override
    {
        const auto call = m_calls.call();
        co_await m_channel->cancel();
    }
    Awaitable<void> close() override
    {
        const auto call = m_calls.call();
        co_await m_channel->close();
    }

private:
    std::shared_ptr<VoiceChannel> m_channel;
    InFlight m_calls;
};

// The signed-in client, as the session holds it, with every call counted.
class TrackedService final : public VoiceService {
public:
    TrackedService(std::shared_ptr<ConsumerServiceClient> client, InFlight calls)
        : m_client(std::move(client)), m_calls(std::move(calls))
    {
    }
    Awaitable<VoiceTaskCreation> createVoice(
        VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language) override
    {
        const auto call = m_calls.call();
        co_return co_await m_client->createVoice(mode, std::move(taskId), std::move(vocabulary), std::move(language));
    }
    Awaitable<void> cancelVoice(std::string taskId) override
    {
        const auto call = m_calls.call();
        co_await m_client->cancelVoice(std::move(taskId));
    }
    Awaitable<ConsumerTaskStatus> taskStatus(std::string taskId) override
    {
        const auto call = m_calls.call();
        co_return co_await m_client->taskStatus(std::move(taskId));
    }
    std::shared_ptr<VoiceChannel> channel(const VoiceTaskCreation& creation) override
    {
        return std::make_shared<TrackedChannel>(m_client->channel(creation), m_calls);
    }

private:
    std::shared_ptr<ConsumerServiceClient> m_client;
    InFlight m_calls;
};

class VoiceSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standin = std::make_unique<StandinProcess>(); }
    static void TearDownTestSuite() { standin.reset(); }

    VoiceSessionTest()
    {
        standin->reset();
        control("DELETE", "/_standin/voice-stream/faults");
        control("DELETE", "/_standin/voice-streams");
        control("POST", "/_standin/quota", json{{"voice", 100'000}});
        voice->onCompletion = [this] { ++completions; };
        voice->attach(std::make_shared<TrackedService>(client, calls));
    }

    ~VoiceSessionTest() override
    {
        voice->attach(nullptr);
        ui.runUntilIdle(); // starts the clean-up that detaching queued
        EXPECT_TRUE(ui.runUntil([&] { return calls.idle(); })) << "a call of the session never ended";
        // What a finished task still queued holds the requests' sockets: let it go while
        // the background executor is still there.
        ui.runUntilIdle();
    }

    json control(std::string_view method, std::string_view target, const json& body = nullptr)
    {
        const auto reply = standin->send(method, target, {}, body.is_null() ? std::string{} : encodeJson(body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.empty() ? json{} : parseJson(reply.body);
    }

    json lastStream()
    {
        const auto all = control("GET", "/_standin/voice-streams");
        return all.empty() ? json::object() : all.back();
    }

    // Waits until the stand-in has logged the end of the last stream.
    json endedStream()
    {
        EXPECT_TRUE(ui.runUntil([&] { return !lastStream()["end"].is_null(); }));
        EXPECT_TRUE(ui.runUntil([&] {
            const auto stream = lastStream();
            return !stream["clientCloseCode"].is_null() || stream["end"] == "dropped";
        }));
        return lastStream();
    }

    // The task as the service reports it to the signed-in account.
    ConsumerTaskStatus status(const std::string& id)
    {
        auto task = Task<ConsumerTaskStatus>::spawnCallable(ui,
            [client = client, id]() -> Awaitable<ConsumerTaskStatus> { co_return co_await client->taskStatus(id); });
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        return task.resultForTesting();
    }

    // Starts a dictation and waits until the service is ready for audio.
    void startUntilReady()
    {
        voice->start(VoiceMode::smart, {"墨川"}, "zh");
        ASSERT_TRUE(ui.runUntil([&] { return voice->phase().get() == Phase::recording; }));
        ASSERT_TRUE(ui.runUntil([&] { return voice->notice().get() == "正在录音，再按一次结束。"; }));
    }

    bool until(Phase phase)
    {
        return ui.runUntil([&] { return voice->phase().get() == phase; });
    }

    static inline std::unique_ptr<StandinProcess> standin;
    ManualExecutor ui; // outlives the background threads that post to it
    BackgroundExecutor background{2};
    FakeClock clock; // the recording timer never needs to tick here
    std::shared_ptr<SyntheticMicrophone> microphone = std::make_shared<SyntheticMicrophone>();
    InFlight calls;
    std::shared_ptr<ConsumerServiceClient> client = std::make_shared<ConsumerServiceClient>(
        ConsumerServiceClient::parseEndpoint(standin->endpoint()), standin->signIn(), background.executor());
    std::shared_ptr<VoiceCoordinator> voice
        = VoiceCoordinator::create(ui, microphone, clock, clock, NetworkReachability::make());
    int completions = 0;
};

TEST_F(VoiceSessionTest, AToneRecordedBeforeAndAfterReadyIsDictatedUpToItsReceipt)
{
    ScopedLogCapture log;
    const auto chunks = toneChunks(20); // two seconds
    const auto early = std::vector<AudioChunk>(chunks.begin(), chunks.begin() + 5);
    const auto late = std::vector<AudioChunk>(chunks.begin() + 5, chunks.end());

    voice->start(VoiceMode::smart, {"墨川"}, "zh");
    ASSERT_TRUE(until(Phase::recording));
    microphone->play(early); // before the task exists: buffered
    ASSERT_TRUE(ui.runUntil([&] { return voice->notice().get() == "正在录音，再按一次结束。"; }));
    microphone->play(late);
    ASSERT_TRUE(ui.runUntil([&] { return voice->original().get() == "第1秒32000字节第2秒32000字节"; }));
    voice->finish();
    ASSERT_TRUE(until(Phase::completed)) << voice->notice().get();

    EXPECT_EQ(voice->original().get(), "录音64000字节");
    ASSERT_TRUE(voice->result().get());
    const auto& record = *voice->result().get();
    EXPECT_EQ(record.result, "录音64000字节。");
    EXPECT_EQ(record.kind, TextRecordKind::voice);
    ASSERT_TRUE(voice->receipt().get());
    EXPECT_EQ(voice->receipt().get()->taskId, record.id) << "the record carries the voice task's identity";
    EXPECT_EQ(voice->receipt().get()->chargedUnits, 10);
    EXPECT_EQ(voice->notice().get(), "完成了，本次用了 10 字额度。");
    EXPECT_TRUE(ui.runUntil([&] { return completions == 1; }));

    const auto stream = endedStream();
    EXPECT_EQ(stream["audioFrames"], 20);
    EXPECT_EQ(stream["audioChecksum"], testing::audioChecksum(chunks)) << "every chunk once, in order";
    EXPECT_EQ(stream["received"], (json{"authenticate", "finish", "ack"}));
    EXPECT_EQ(stream["clientCloseCode"], 1000);
    EXPECT_EQ(stream["end"], "delivered");
    EXPECT_EQ(status(record.id).state, "delivered");
    EXPECT_EQ(control("GET", "/_standin/voice-tasks")[record.id]["vocabulary"], (json{"墨川"}));
}

// The service ends the recording after the second chunk while the user goes on speaking
// and then presses finish: the chunks and the finish the stream no longer takes are no
// failure, and the text arrives.
TEST_F(VoiceSessionTest, TheServiceEndingTheRecordingWhileAudioIsStillSentStillDeliversTheText)
{
    ScopedLogCapture log;
    control("POST", "/_standin/voice-stream/faults",
        json{{"at", "transcript"}, {"afterAudioFrames", 2}, {"then", "endRecording"}});
    startUntilReady();
    microphone->play(toneChunks(8));
    voice->finish();
    ASSERT_TRUE(until(Phase::completed)) << voice->notice().get();
    EXPECT_TRUE(ui.runUntil([&] { return completions == 1; }));
    for (const auto& record : log.sink().records())
        EXPECT_NE(record.level, LogLevel::error) << record.message;
    const auto stream = endedStream();
    EXPECT_EQ(stream["end"], "delivered");
}

// The connection breaks right after the acknowledgement: the receipt never arrives, but
// the service recorded the delivery, and the task status proves it.
TEST_F(VoiceSessionTest, AReceiptLostWithTheConnectionIsTakenFromTheTaskStatus)
{
    ScopedLogCapture log;
    control("POST", "/_standin/voice-stream/faults", json{{"at", "receipt"}, {"then", "drop"}});
    startUntilReady();
    microphone->play(toneChunks(10));
    voice->finish();
    ASSERT_TRUE(until(Phase::completed)) << voice->notice().get();
    EXPECT_EQ(voice->notice().get(), "完成了，本次用了 10 字额度。");
    ASSERT_TRUE(voice->receipt().get());
    EXPECT_EQ(voice->receipt().get()->chargedUnits, 10);
    // The clean-up (the task cancelled at the service, the stream closed) comes after.
    EXPECT_TRUE(ui.runUntil([&] { return completions == 1; }));
    EXPECT_TRUE(log.sink().contains("category VOICE_NETWORK_OR_PROCESSING"));
}

TEST_F(VoiceSessionTest, AFailureSentByTheServiceEndsTheSessionWithItsMessage)
{
    control("POST", "/_standin/voice-stream/faults",
        json{{"at", "recognized"},
            {"frames", json::array({json{{"json", {{"type", "error"}, {"code", "PROVIDER_EMPTY_RESULT"}}}}})},
            {"then", "silence"}});
    startUntilReady();
    microphone->play(toneChunks(3));
    voice->finish();
    ASSERT_TRUE(until(Phase::failed));
    EXPECT_EQ(voice->notice().get(), "这次没处理成功。如果已经识别出文字，会留在这里，可以复制；也可以重新录一次。");
    EXPECT_TRUE(ui.runUntil([&] { return completions == 1; }));
    // The task is cancelled at the service before the stream is closed, which ends it.
    EXPECT_TRUE(ui.runUntil([&] { return !lastStream()["end"].is_null(); }));
    EXPECT_EQ(lastStream()["end"], "taskCancelled");
    EXPECT_EQ(lastStream()["received"], (json{"authenticate", "finish"}));
}

TEST_F(VoiceSessionTest, UsedUpQuotaIsToldBeforeAnyAudioIsSent)
{
    control("POST", "/_standin/quota", json{{"voice", 0}});
    voice->start(VoiceMode::smart, {}, "zh");
    ASSERT_TRUE(until(Phase::failed));
    EXPECT_EQ(voice->notice().get(), "转写额度用完了，刷新后可以继续。可在“我的账号”查看刷新时间。");
    EXPECT_TRUE(ui.runUntil([&] { return completions == 1; }));
    EXPECT_TRUE(control("GET", "/_standin/voice-streams").empty());
}

TEST_F(VoiceSessionTest, CancellingWhileRecordingCancelsTheTaskAtTheService)
{
    startUntilReady();
    microphone->play(toneChunks(3));
    ASSERT_TRUE(ui.runUntil([&] { return !voice->original().get().empty(); }));
    voice->cancel(Force::no);
    EXPECT_EQ(voice->phase().get(), Phase::cancelled);
    const auto stream = endedStream();
    EXPECT_EQ(stream["end"], "cancelled");
    EXPECT_EQ(stream["clientCloseCode"], 1000);
    EXPECT_EQ(status(stream["taskId"].get<std::string>()).state, "cancelled");
    EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace velmora

// The voice stream bootstrap of the service client: voiceConnection and channel.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/ConsumerServiceClient.h"
#include "client/ConsumerVoiceConnection.h"
#include "runtime/Task.h"
#include "service/VoiceTaskCreation.h"
#include "support/FakeHttpTransport.h"
#include "support/FakeWebSocket.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"
#include "voice/VoiceService.h"

namespace velmora {
namespace {

using Kind = ConsumerServiceError::Kind;
using Phase = VoiceProtocolState::Phase;

VoiceTaskCreation goodCreation()
{
    return VoiceTaskCreation{
        .task = {.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF", .state = "active", .attempt = 1},
        .streamToken = "st-1",
        .streamPath = "/v1/voice/stream",
        .format = "pcm16le",
        .sampleRate = 16'000,
        .channels = 1,
        .maxRecordingMs = 300'000,
    };
}

class VoiceConnectionBootstrapTest : public ::testing::Test {
protected:
    ConsumerServiceClient client(std::string_view endpoint)
    {
        return ConsumerServiceClient{ConsumerServiceClient::parseEndpoint(endpoint), "token", transport};
    }

    // The error voiceConnection threw, or none.
    std::optional<ConsumerServiceError> refusal(const ConsumerServiceClient& client, const VoiceTaskCreation& creation)
    {
        try {
            (void)client.voiceConnection(creation);
            return std::nullopt;
        } catch (const ConsumerServiceError& error) {
            return error;
        }
    }

    ManualExecutor ui;
    std::shared_ptr<FakeHttpTransport> transport = [this] {
        auto fake = std::make_shared<FakeHttpTransport>();
        fake->useWebSocketExecutor(ui.executor());
        return fake;
    }();
};

TEST_F(VoiceConnectionBootstrapTest, RefusesACreationThatAllowsNoStreamWithoutMakingASocket)
{
    const struct {
        const char* why;
        std::function<void(VoiceTaskCreation&)> spoil;
        bool accepted;
    } cases[] = {
        {"the good creation", [](VoiceTaskCreation&) {}, true},
        {"a token of 100 characters", [](VoiceTaskCreation& c) { c.streamToken = std::string(100, 't'); }, true},
        {"a token of 100 Chinese characters",
            [](VoiceTaskCreation& c) {
                std::string token;
                for (int i = 0; i < 100; ++i)
                    token += "令";
                c.streamToken = token;
            },
            true},
        {"a task identifier the identifier rule would refuse", [](VoiceTaskCreation& c) { c.task.id = "t 1"; }, true},
        {"a later attempt", [](VoiceTaskCreation& c) { c.task.attempt = 3; }, true},
        {"no token", [](VoiceTaskCreation& c) { c.streamToken.reset(); }, false},
        {"an empty token", [](VoiceTaskCreation& c) { c.streamToken = ""; }, false},
        {"a token of 101 characters", [](VoiceTaskCreation& c) { c.streamToken = std::string(101, 't'); }, false},
        {"no path", [](VoiceTaskCreation& c) { c.streamPath.reset(); }, false},
        {"a path with a trailing slash", [](VoiceTaskCreation& c) { c.streamPath = "/v1/voice/stream/"; }, false},
        {"a path without its leading slash", [](VoiceTaskCreation& c) { c.streamPath = "v1/voice/stream"; }, false},
        {"another path", [](VoiceTaskCreation& c) { c.streamPath = "/v2/voice/stream"; }, false},
        {"no format", [](VoiceTaskCreation& c) { c.format.reset(); }, false},
        {"another format", [](VoiceTaskCreation& c) { c.format = "opus"; }, false},
        {"the format in capitals", [](VoiceTaskCreation& c) { c.format = "PCM16LE"; }, false},
        {"16001 Hz", [](VoiceTaskCreation& c) { c.sampleRate = 16'001; }, false},
        {"no sample rate", [](VoiceTaskCreation& c) { c.sampleRate.reset(); }, false},
        {"two channels", [](VoiceTaskCreation& c) { c.channels = 2; }, false},
        {"no channels", [](VoiceTaskCreation& c) { c.channels.reset(); }, false},
        {"a limit one millisecond short", [](VoiceTaskCreation& c) { c.maxRecordingMs = 299'999; }, false},
        {"no limit", [](VoiceTaskCreation& c) { c.maxRecordingMs.reset(); }, false},
        {"a task that is not active", [](VoiceTaskCreation& c) { c.task.state = "Active"; }, false},
        {"attempt 0", [](VoiceTaskCreation& c) { c.task.attempt = 0; }, false},
    };
    const auto https = client("https://api.example.com");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto creation = goodCreation();
        c.spoil(creation);
        const auto socketsBefore = transport->webSockets().size();
        const auto error = refusal(https, creation);
        if (c.accepted) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(transport->webSockets().size(), socketsBefore + 1);
        } else {
            EXPECT_EQ(error, ConsumerServiceError{Kind::invalidResponse});
            EXPECT_EQ(transport->webSockets().size(), socketsBefore);
        }
    }
    EXPECT_TRUE(transport->requests().empty()); // nothing is ever sent
}

TEST_F(VoiceConnectionBootstrapTest, TheStreamAddressFollowsTheEndpoint)
{
    const struct {
        const char* endpoint;
        const char* stream;
    } cases[] = {
        {"https://api.example.com", "wss://api.example.com/v1/voice/stream"},
        {"https://api.example.com/", "wss://api.example.com/v1/voice/stream"},
        {"https://api.example.com:8443", "wss://api.example.com:8443/v1/voice/stream"},
        {"https://203.0.113.7:9443/", "wss://203.0.113.7:9443/v1/voice/stream"},
        {"http://127.0.0.1:4317", "ws://127.0.0.1:4317/v1/voice/stream"},
        {"http://[::1]:4317/", "ws://[::1]:4317/v1/voice/stream"},
        {"http://127.0.0.1", "ws://127.0.0.1/v1/voice/stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto connection = client(c.endpoint).voiceConnection(goodCreation());
        ASSERT_NE(connection, nullptr);
        const auto& socket = transport->webSockets().back();
        EXPECT_EQ(socket->url().buffer(), c.stream);
        EXPECT_EQ(socket->opens(), 0); // made, not started
        EXPECT_TRUE(socket->sent().empty());
    }
}

TEST_F(VoiceConnectionBootstrapTest, TheConnectionBelongsToTheCreatedTaskAndCarriesItsToken)
{
    auto creation = goodCreation();
    creation.task.attempt = 2;
    creation.streamToken = "stream-token-7";
    const auto connection = client("http://127.0.0.1:4317").voiceConnection(creation);
    const auto& state = connection->stateForTesting();
    EXPECT_EQ(state.phase(), Phase::connecting);
    EXPECT_EQ(state.taskID(), creation.task.id);
    EXPECT_EQ(state.attempt(), 2);

    auto connecting
        = Task<void>::spawnCallable(ui, [connection]() -> Awaitable<void> { co_await connection->connect(); });
    ui.runUntilIdle();
    connecting.resultForTesting();
    const auto& socket = transport->webSockets().back();
    ASSERT_EQ(socket->sent().size(), 1U);
    EXPECT_EQ(parseJson(socket->sent()[0].payload),
        (nlohmann::json{{"type", "authenticate"}, {"streamToken", "stream-token-7"}}));
    // The bearer token stays with the REST requests: it is nowhere in the stream.
    EXPECT_EQ(socket->url().buffer().find("token"), std::string::npos);
}

TEST_F(VoiceConnectionBootstrapTest, TheChannelIsTheConnectionAndItsFailuresPassThrough)
{
    auto https = client("https://api.example.com");
    const auto channel = https.channel(goodCreation());
    EXPECT_NE(std::dynamic_pointer_cast<ConsumerVoiceConnection>(channel), nullptr);

    auto creation = goodCreation();
    creation.sampleRate = 44'100;
    try {
        (void)https.channel(creation);
        ADD_FAILURE() << "a creation with another sample rate got a channel";
    } catch (const ConsumerServiceError& error) {
        EXPECT_EQ(error, ConsumerServiceError{Kind::invalidResponse});
    }
}

TEST_F(VoiceConnectionBootstrapTest, TheSignedInClientIsTheVoiceService)
{
    const std::shared_ptr<VoiceService> service
        = std::make_shared<ConsumerServiceClient>(client("http://127.0.0.1:4317"));
    const auto created = nlohmann::json{
        {"task", {{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, {"state", "active"}, {"attempt", 1}}},
        {"streamToken", "st-1"}, {"streamPath", "/v1/voice/stream"}, {"format", "pcm16le"}, {"sampleRate", 16'000},
        {"channels", 1}, {"maxRecordingMs", 300'000}};
    transport->queueReply(200, encodeJson(created));
    auto creating = Task<VoiceTaskCreation>::spawnCallable(ui, [service]() -> Awaitable<VoiceTaskCreation> {
        const auto vocabulary = std::vector<std::string>{"墨川"};
        co_return co_await service->createVoice(
            VoiceMode::smart, "6F9619FF-8B86-D011-B42D-00C04FC964FF", vocabulary, "zh");
    });
    ui.runUntilIdle();
    const auto creation = creating.resultForTesting();
    ASSERT_EQ(transport->requests().size(), 1U);
    EXPECT_EQ(transport->requests()[0].url.path(), "/v1/voice/tasks");

    const auto channel = service->channel(creation);
    EXPECT_NE(std::dynamic_pointer_cast<ConsumerVoiceConnection>(channel), nullptr);
    EXPECT_EQ(transport->webSockets().back()->url().buffer(), "ws://127.0.0.1:4317/v1/voice/stream");
    EXPECT_EQ(transport->requests().size(), 1U); // making the channel sent nothing
}

} // namespace
} // namespace velmora

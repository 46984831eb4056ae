// A whole dictation from the sound server to the service: speech written into the default
// input, captured and encoded by the microphone, sent by the voice session through the real
// client and stream to the stand-in, up to the delivered text.
#include "voice/VoiceCoordinator.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/NativeMicrophone.h"
#include "client/ConsumerServiceClient.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "service/NetworkReachability.h"
#include "support/FakeClock.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"
#include "support/PulseTestServer.h"
#include "support/StandinProcess.h"
#include "support/TempDirectory.h"
#include "system/PulseAudioCapture.h"
#include "system/PulseConnection.h"
#include "system/UngatedMicrophonePermission.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using testing::FifoWriter;
using testing::PulseTestServer;
using testing::Speech;
using Phase = VoiceCoordinator::Phase;

class DictationEndToEndTest : public ::testing::Test {
protected:
    DictationEndToEndTest()
    {
        control("POST", "/_standin/quota", json{{"voice", 100'000}});
        voice->attach(client);
    }
    ~DictationEndToEndTest() override
    {
        voice->attach(nullptr);
        ui.runUntilIdle(); // starts the clean-up that detaching queued
        // What the session still has on the sockets must end while the background executor
        // is there: the stream is over once the stand-in has logged its end.
        EXPECT_TRUE(ui.runUntil([&] { return !lastStream().contains("end") || !lastStream()["end"].is_null(); }));
        ui.runUntilIdle();
    }

    json control(std::string_view method, std::string_view target, const json& body = nullptr)
    {
        const auto reply = standin.send(method, target, {}, body.is_null() ? std::string{} : encodeJson(body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.empty() ? json{} : parseJson(reply.body);
    }
    json lastStream()
    {
        const auto all = control("GET", "/_standin/voice-streams");
        return all.empty() ? json::object() : all.back();
    }

    StandinProcess standin;
    PulseTestServer server;
    testing::TempDirectory folder;
    ManualExecutor ui; // outlives the background threads that post to it
    BackgroundExecutor background{2};
    FakeClock clock; // neither the recording limit nor the silence checks come due here
    std::shared_ptr<PulseConnection> connection = PulseConnection::shared();
    PulseAudioCapture capture{connection};
    UngatedMicrophonePermission permission;
    std::shared_ptr<NativeMicrophone> microphone
        = std::make_shared<NativeMicrophone>(ui, background.executor(), capture, permission, clock);
    std::shared_ptr<ConsumerServiceClient> client = std::make_shared<ConsumerServiceClient>(
        ConsumerServiceClient::parseEndpoint(standin.endpoint()), standin.signIn(), background.executor());
    std::shared_ptr<VoiceCoordinator> voice
        = VoiceCoordinator::create(ui, microphone, clock, clock, NetworkReachability::make());
};

TEST_F(DictationEndToEndTest, SpokenAudioReachesTheServiceAndTheTextIsDelivered)
{
    const auto speech = Speech::make(folder.path(), "A sentence spoken into the microphone reaches the service.");
    const auto expectedBytes = speech.seconds() * 32'000.0;

    voice->start(VoiceMode::smart, {}, "zh");
    ASSERT_TRUE(ui.runUntil([&] { return voice->phase().get() == Phase::recording; })) << voice->notice().get();
    {
        const FifoWriter writer{server.defaultFifo(), speech.input};
        // The stand-in is asked now and then, not after every handler: each question is a
        // blocking request of its own.
        auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(ui.runUntil([&] {
            if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds{100})
                return false;
            asked = std::chrono::steady_clock::now();
            const auto stream = lastStream();
            return stream.contains("audioBytes") && stream["audioBytes"].get<double>() >= expectedBytes * 0.98;
        })) << voice->notice().get()
            << " " << lastStream()["audioBytes"] << " of " << expectedBytes;
    }
    voice->finish();
    ASSERT_TRUE(ui.runUntil([&] { return voice->phase().get() == Phase::completed; })) << voice->notice().get();
    ASSERT_TRUE(voice->result().get());
    EXPECT_FALSE(voice->result().get()->result.empty());
    ASSERT_TRUE(ui.runUntil([&] { return lastStream()["end"] == "delivered"; }));
    EXPECT_NEAR(lastStream()["audioBytes"].get<double>(), expectedBytes, expectedBytes * 0.02);
}

} // namespace
} // namespace velmora

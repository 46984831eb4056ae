#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "support/FakeVoiceAudioSource.h"
#include "support/JsonFields.h"
#include "support/ModelHarness.h"
#include "support/StandinProcess.h"
#include "support/ToneChunks.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using Phase = VoiceCoordinator::Phase;
using testing::ModelHarness;

// A dictation from the voice shortcut to the metrics and the account refresh: the model
// over the real client and voice stream at the stand-in, a tone as the microphone, and
// the text pasted into another application's (fake) editor, which shows it.
class DictationAtStandin : public ::testing::Test {
protected:
    static constexpr ProcessId kEditor = 100;

    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        h.showEditor(kEditor);
        model = h.make();
        microphone = std::dynamic_pointer_cast<testing::FakeVoiceAudioSource>(model->audioSource());
        ASSERT_NE(microphone, nullptr);
        control("POST", "/_standin/quota", json{{"voice", 100'000}});
        client = std::make_shared<ConsumerServiceClient>(ConsumerServiceClient::parseEndpoint(standin.endpoint()),
            standin.signIn("dictation-test-device"), h.background().executor());
        ConsumerAccountSnapshot snapshot;
        snapshot.account.id = "acct-1";
        snapshot.quota.voice.availableUnits = 100'000;
        model->account().install(client, snapshot, false, false);
        model->voice()->attach(client);
        standin.clearRequests();
    }

    void TearDown() override
    {
        model->voice()->attach(nullptr);
        h.ui.runUntilIdle();
        const auto gone = std::make_exception_ptr(std::runtime_error{"test over"});
        microphone->authorizations.failAll(gone);
        h.ui.runUntilIdle();
        // The harness ends the socket threads once the model, and what still holds it, has gone.
    }

    json control(std::string_view method, std::string_view target, const json& body = nullptr)
    {
        const auto reply = standin.send(method, target, {}, body.is_null() ? std::string{} : encodeJson(body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.empty() ? json{} : parseJson(reply.body);
    }

    [[nodiscard]] int received(std::string_view method, std::string_view path)
    {
        int n = 0;
        for (const auto& request : standin.requests())
            n += request.value("method", "") == method && request.value("path", "") == path ? 1 : 0;
        return n;
    }

    StandinProcess standin;
    ModelHarness h; // after the stand-in, before the model: see ModelHarness::background
    std::shared_ptr<AppModel> model;
    std::shared_ptr<testing::FakeVoiceAudioSource> microphone;
    std::shared_ptr<ConsumerServiceClient> client;
};

TEST_F(DictationAtStandin, AShortcutDictationIsPastedConfirmedReportedAndRefreshed)
{
    // The editor shows whatever is pasted into it.
    h.keys.onPost(
        [&] { h.fieldAccessibility.field(ModelHarness::field(kEditor)).value = model->session().current()->result; });

    model->dictation().shortcutPressed();
    h.runUntilIdle();
    microphone->authorizations.answer(true);
    ASSERT_TRUE(h.ui.runUntil([&] { return model->voice()->phase().get() == Phase::recording; }));
    h.clock.advance(std::chrono::milliseconds{50}); // the field is captured
    ASSERT_TRUE(h.ui.runUntil([&] { return model->dictation().insertionTarget() != nullptr; }));
    ASSERT_TRUE(h.ui.runUntil([&] { return model->voice()->notice().get() == "正在录音，再按一次结束。"; }));
    for (const auto& chunk : testing::toneChunks(10))
        ASSERT_TRUE(microphone->push(chunk));
    model->dictation().shortcutPressed(); // the second press ends the recording
    ASSERT_TRUE(h.ui.runUntil([&] { return model->voice()->phase().get() == Phase::completed; }))
        << model->voice()->notice().get();
    const auto id = model->voice()->result().get()->id;

    // The paste confirms itself by reading the field on the fake clock.
    ASSERT_TRUE(h.ui.runUntil([&] {
        h.clock.advance(std::chrono::milliseconds{100});
        return insertionStatusText(model->dictation().insertionStatus()) == "确认写入";
    }));
    ASSERT_TRUE(h.ui.runUntil([&] { return received("GET", "/v1/me") >= 1; })) << "the account is refreshed";
    const auto task = control("GET", "/_standin/voice-tasks")[id];
    ASSERT_EQ(task["metrics"].size(), 1U) << task.dump();
    EXPECT_EQ(task["metrics"][0]["insertion"], "confirmed");
    EXPECT_EQ(task["metrics"][0]["interaction"], "crossApp");
    EXPECT_EQ(task["metrics"][0]["attempt"], 1);
    EXPECT_TRUE(model->onboarding->crossAppConfirmed);
}

} // namespace
} // namespace velmora

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/FakeVoiceAudioSource.h"
#include "support/FakeVoiceChannel.h"
#include "support/FakeVoiceService.h"
#include "support/ModelHarness.h"

namespace velmora::testing {

using namespace std::chrono_literals;
using Phase = VoiceCoordinator::Phase;

// A signed-in model over the harness, with the voice session on scripted fakes and
// another application's editor in front: window "/window" with its focused text field
// "/field". Members are public so that a table's lambdas can reach them.
class DictationFixture : public ::testing::Test {
public:
    static constexpr ProcessId kEditor = 100;
    static constexpr ProcessId kOther = 200;
    static constexpr const char* kDeliveryId = "6F1C2B9A-1D2E-4F3A-9B8C-7D6E5F4A3B2C";

    DictationFixture()
    {
        harness.ownPid = kOwnPid;
        harness.permissions.microphone = [this] { return microphoneAccess; };
        harness.resources = harness.folder.path() / "resources";
        std::filesystem::create_directories(harness.resources / "RecordingCues");
        for (const auto* suffix : {"-开始.wav", "-结束.wav"})
            harness.soundPlayer->allow(harness.resources / "RecordingCues" / (std::string{"暖键"} + suffix));
        harness.showEditor(kEditor);
        model = harness.make();
        microphone = std::dynamic_pointer_cast<FakeVoiceAudioSource>(model->audioSource());
        signIn(100);
    }

    ~DictationFixture() override
    {
        model->voice()->attach(nullptr);
        run();
        const auto gone = std::make_exception_ptr(std::runtime_error{"test over"});
        microphone->authorizations.failAll(gone);
        service->creates.failAll(gone);
        service->cancels.failAll(gone);
        for (const auto& channel : service->channels()) {
            channel->connects.failAll(gone);
            channel->receives.failAll(gone);
            channel->audioSends.failAll(gone);
            channel->finishes.failAll(gone);
            channel->confirmations.failAll(gone);
        }
        answerRequests();
        model.reset();
    }

    void run() { harness.runUntilIdle(); }

    [[nodiscard]] static nlohmann::json snapshotJson(std::int64_t units, std::int64_t cycleEnd = 1'741'132'800'000)
    {
        const nlohmann::json feature = {{"availableUnits", units}, {"freeUnits", 100}, {"chargedDuringCycle", 0}};
        return {
            {"account", {{"id", "acct-1"}, {"phoneMask", "138****0000"}, {"registeredAt", 1}, {"status", "active"}}},
            {"quota", {{"cycle", {{"expiresAt", cycleEnd}}}, {"voice", feature}, {"lookup", feature}}}};
    }

    // Signs "acct-1" in with `units` of voice allowance, the session on the fake service.
    void signIn(std::int64_t units)
    {
        ConsumerAccountSnapshot snapshot;
        snapshot.account.id = "acct-1";
        snapshot.account.phoneMask = "138****0000";
        snapshot.quota.voice.availableUnits = units;
        snapshot.quota.cycle.expiresAt = 1'741'132'800'000;
        model->account().install(std::make_shared<ConsumerServiceClient>(
                                     harness.endpoint, std::optional<std::string>{"token-1"}, harness.transport),
            snapshot, true, false);
        model->voice()->attach(service);
        service->cancels.respondWith([] { return std::monostate{}; });
        answerRequests();
    }

    // Answers every request waiting at the service: the account refresh with `units` of
    // allowance, everything else (reports, metrics) with an empty success.
    void answerRequests(std::int64_t units = 100)
    {
        run();
        while (harness.transport->waiting() > 0) {
            const auto& requests = harness.transport->requests();
            const auto path = std::string{requests[requests.size() - harness.transport->waiting()].url.path()};
            if (path == "/v1/me")
                harness.transport->answer(200, snapshotJson(units).dump());
            else if (path == "/v1/devices" || path == "/v1/reset-cards")
                harness.transport->answer(200, R"({"items":[]})");
            else
                harness.transport->answer(200, "");
            run();
        }
    }

    // Every path asked of the service so far.
    [[nodiscard]] std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& request : harness.transport->requests())
            out.emplace_back(request.url.path());
        return out;
    }
    [[nodiscard]] int count(std::string_view path) const
    {
        int n = 0;
        for (const auto& p : paths())
            n += p == path ? 1 : 0;
        return n;
    }

    [[nodiscard]] Phase phase() const { return model->voice()->phase().get(); }
    [[nodiscard]] std::string flash() const
    {
        return harness.flashPanel->isVisible() ? harness.flashPanel->content().text : std::string{};
    }

    // A shortcut press that starts recording, and the microphone granted.
    void pressAndRecord()
    {
        model->dictation().shortcutPressed();
        run();
        grantMicrophone();
    }
    void grantMicrophone()
    {
        microphone->authorizations.answer(true);
        run();
    }

    // The stream opened and ready, audio flowing.
    FakeVoiceChannel& openStream()
    {
        service->creates.answer(FakeVoiceService::creationFor(service->creations().back().taskId));
        run();
        auto& channel = *service->channels().back();
        channel.connects.answer();
        run();
        channel.audioSends.respondWith([] { return std::monostate{}; });
        channel.deliver(VoiceUpdate::Ready{});
        run();
        return channel;
    }

    // Ends the recording and delivers `text`: the model has it, the coordinator confirms.
    FakeVoiceChannel& deliverText(std::string text = "整理后的话")
    {
        auto& channel = openStream();
        model->voice()->finish();
        run();
        channel.finishes.answer();
        run();
        channel.deliver(VoiceUpdate::Result{.original = "原话", .text = std::move(text), .deliveryId = kDeliveryId});
        run();
        channel.confirmations.answer();
        run();
        return channel;
    }

    void deliverReceipt(
        FakeVoiceChannel& channel, std::string outcome = "delivered", std::optional<std::int64_t> attempt = 1)
    {
        channel.deliver(VoiceReceipt{.taskId = service->creations().back().taskId,
            .outcome = std::move(outcome),
            .chargedUnits = 7,
            .rawUnits = 20,
            .attempt = attempt});
        run();
    }

    // The paste's effect in the editor: the field now shows `text`.
    void pasteShows(std::string text)
    {
        harness.keys.onPost([this, text] { harness.fieldAccessibility.field(harness.field(kEditor)).value = text; });
    }

    static constexpr pid_t kOwnPid = 4242;

    MicrophoneAccess microphoneAccess = MicrophoneAccess::granted;

    ModelHarness harness;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<FakeVoiceService> service = std::make_shared<FakeVoiceService>();
    std::shared_ptr<FakeVoiceAudioSource> microphone;
};

// A fresh fixture for one row of a table.
struct FreshDictation final : DictationFixture {
    void TestBody() override { }
};

} // namespace velmora::testing

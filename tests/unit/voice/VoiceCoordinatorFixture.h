#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Clock.h"
#include "service/NetworkReachability.h"
#include "support/FakeClock.h"
#include "support/FakeVoiceAudioSource.h"
#include "support/FakeVoiceService.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"
#include "voice/VoiceCoordinator.h"

namespace velmora::testing {

using namespace std::chrono_literals;
using Phase = VoiceCoordinator::Phase;
using Force = VoiceCoordinator::Force;

inline AudioChunk chunk(std::uint8_t fill, std::size_t bytes = 4)
{
    return AudioChunk(bytes, fill);
}

// A coordinator over the fakes, attached to a signed-in service, with every callback
// recorded. Nothing is answered unless a test answers it, except the service's task
// cancellations, which only the clean-up sends and nobody waits for.
class VoiceCoordinatorFixture : public ::testing::Test {
public: // the tables of cases drive the fixture from lambdas
    VoiceCoordinatorFixture()
    {
        clock.setDriver([this] { ui.runUntilIdle(); });
        service->cancels.respondWith([] { return std::monostate{}; });
        voice->onRecordingBegan = [this] { events.emplace_back("began"); };
        voice->onRecordingEnded = [this] { events.emplace_back("ended"); };
        voice->onResult = [this](const TextRecord& record) {
            results.push_back(record);
            events.push_back("result in " + std::string{caseName(phase())});
        };
        voice->onCompletion = [this] {
            ++completions;
            events.push_back("completion in " + std::string{caseName(phase())});
        };
        voice->onPermissionBlocked = [this] { events.emplace_back("blocked"); };
        voice->onPermissionGranted = [this] { events.emplace_back("granted"); };
        voice->attach(service);
    }

    ~VoiceCoordinatorFixture() override
    {
        // Ends whatever a test left held, so that no task keeps the coordinator or a fake
        // alive.
        voice->attach(nullptr);
        ui.runUntilIdle();
        const auto gone = std::make_exception_ptr(std::runtime_error{"test over"});
        microphone->authorizations.failAll(gone);
        service->creates.failAll(gone);
        service->cancels.failAll(gone);
        service->statuses.failAll(gone);
        for (const auto& channel : service->channels()) {
            channel->connects.failAll(gone);
            channel->receives.failAll(gone);
            channel->audioSends.failAll(gone);
            channel->finishes.failAll(gone);
            channel->confirmations.failAll(gone);
        }
        ui.runUntilIdle();
    }

    // Starts a session and grants the microphone: `recording`, with createVoice held.
    void startRecording(std::vector<std::string> vocabulary = {}, std::string language = "zh")
    {
        voice->start(VoiceMode::smart, std::move(vocabulary), std::move(language));
        ui.runUntilIdle();
        microphone->authorizations.answer(true);
        ui.runUntilIdle();
    }

    // Answers createVoice and connect: the stream is open and receive is held.
    FakeVoiceChannel& openStream(std::int64_t attempt = 1)
    {
        service->creates.answer(FakeVoiceService::creationFor(taskId(), attempt));
        ui.runUntilIdle();
        auto& channel = *service->channels().back();
        channel.connects.answer();
        ui.runUntilIdle();
        return channel;
    }

    // A recording whose stream reported ready; audio is sent without waiting.
    FakeVoiceChannel& startLive()
    {
        startRecording();
        auto& channel = openStream();
        channel.audioSends.respondWith([] { return std::monostate{}; });
        channel.deliver(VoiceUpdate::Ready{});
        ui.runUntilIdle();
        return channel;
    }

    // A session showing its result, its delivery confirmed, waiting for the receipt.
    FakeVoiceChannel& showResult(bool polished = true)
    {
        auto& channel = startLive();
        voice->finish();
        ui.runUntilIdle();
        channel.finishes.answer();
        ui.runUntilIdle();
        channel.deliver(VoiceUpdate::Result{
            .original = "原话", .text = "整理后的话", .deliveryId = kDeliveryId, .polished = polished});
        ui.runUntilIdle();
        channel.confirmations.answer();
        ui.runUntilIdle();
        return channel;
    }

    [[nodiscard]] std::string taskId() const { return service->creations().back().taskId; }
    [[nodiscard]] Phase phase() const { return voice->phase().get(); }
    [[nodiscard]] const std::string& notice() const { return voice->notice().get(); }

    [[nodiscard]] VoiceReceipt receiptFor(const std::string& id, std::int64_t charged = 7) const
    {
        return VoiceReceipt{
            .taskId = id, .outcome = "delivered", .chargedUnits = charged, .rawUnits = 20, .attempt = 1};
    }

    // The error-level lines: one per failure that reached the user.
    [[nodiscard]] std::vector<std::string> failureLines() const
    {
        std::vector<std::string> lines;
        for (const auto& record : log.sink().records()) {
            if (record.level == LogLevel::error)
                lines.push_back(record.message);
        }
        return lines;
    }

    static constexpr const char* kDeliveryId = "6F1C2B9A-1D2E-4F3A-9B8C-7D6E5F4A3B2C";

    ManualExecutor ui;
    FakeClock clock;
    ScopedLogCapture log;
    std::shared_ptr<NetworkReachability> reachability = NetworkReachability::make();
    std::shared_ptr<FakeVoiceAudioSource> microphone = std::make_shared<FakeVoiceAudioSource>();
    std::shared_ptr<FakeVoiceService> service = std::make_shared<FakeVoiceService>();
    std::shared_ptr<VoiceCoordinator> voice = VoiceCoordinator::create(ui, microphone, clock, clock, reachability);
    std::vector<std::string> events;
    std::vector<TextRecord> results;
    int completions = 0;
};

} // namespace velmora::testing

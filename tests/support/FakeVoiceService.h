#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/FakeVoiceChannel.h"
#include "support/HeldCalls.h"
#include "voice/VoiceService.h"

namespace velmora::testing {

// The service's voice operations driven by the test: `createVoice`, `cancelVoice` and
// `taskStatus` wait until the test answers or fails them through the public HeldCalls
// (or their responders). `channel` makes a FakeVoiceChannel per creation, or throws the
// error the test scripted. Every request is recorded. Used on the test's thread only.
class FakeVoiceService final : public VoiceService {
public:
    struct Creation {
        VoiceMode mode = VoiceMode::smart;
        std::string taskId;
        std::vector<std::string> vocabulary;
        std::string language;
    };

    [[nodiscard]] Awaitable<VoiceTaskCreation> createVoice(
        VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language) override;
    [[nodiscard]] Awaitable<void> cancelVoice(std::string taskId) override;
    [[nodiscard]] Awaitable<ConsumerTaskStatus> taskStatus(std::string taskId) override;
    [[nodiscard]] std::shared_ptr<VoiceChannel> channel(const VoiceTaskCreation& creation) override;

    // The next `channel` throws `error` instead.
    void failNextChannel(std::exception_ptr error) { m_channelError = std::move(error); }

    // A creation the stream bootstrap accepts, for `taskId`.
    [[nodiscard]] static VoiceTaskCreation creationFor(const std::string& taskId, std::int64_t attempt = 1);

    [[nodiscard]] const std::vector<Creation>& creations() const noexcept { return m_creations; }
    [[nodiscard]] const std::vector<std::string>& cancelled() const noexcept { return m_cancelled; }
    [[nodiscard]] const std::vector<std::string>& statusRequests() const noexcept { return m_statusRequests; }
    [[nodiscard]] const std::vector<std::shared_ptr<FakeVoiceChannel>>& channels() const noexcept { return m_channels; }

    HeldCalls<VoiceTaskCreation> creates{"createVoice"};
    HeldCalls<std::monostate> cancels{"cancelVoice"};
    HeldCalls<ConsumerTaskStatus> statuses{"taskStatus"};

private:
    std::vector<Creation> m_creations;
    std::vector<std::string> m_cancelled;
    std::vector<std::string> m_statusRequests;
    std::vector<std::shared_ptr<FakeVoiceChannel>> m_channels;
    std::exception_ptr m_channelError;
};

} // namespace velmora::testing

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/ChunkStream.h"
#include "support/HeldCalls.h"
#include "voice/VoiceChannel.h"

namespace velmora::testing {

// A voice stream driven by the test. `connect`, `receive`, `sendAudio`, `finish` and
// `confirmDelivery` each wait until the test answers or fails them through the public
// HeldCalls below (or their responders); `cancel` and `close` complete at once, as they
// never fail, and end a waiting `receive` with `network` and every other waiting call with
// `invalidResponse`, as a real stream does once it is closed.
// Every call is recorded in order. Used on the test's thread only.
class FakeVoiceChannel final : public VoiceChannel {
public:
    [[nodiscard]] Awaitable<void> connect() override;
    [[nodiscard]] Awaitable<std::optional<VoiceUpdate>> receive() override;
    [[nodiscard]] Awaitable<void> sendAudio(AudioChunk chunk) override;
    [[nodiscard]] Awaitable<void> finish() override;
    [[nodiscard]] Awaitable<void> confirmDelivery(std::string deliveryId) override;
    [[nodiscard]] Awaitable<void> cancel() override;
    [[nodiscard]] Awaitable<void> close() override;

    // Answers the oldest waiting `receive` with the update.
    template <typename Update> void deliver(Update update) { receives.answer(VoiceUpdate{std::move(update)}); }

    // What the coordinator did, in order: "connect", "receive", "audio", "finish",
    // "ack <id>", "cancel", "close".
    [[nodiscard]] const std::vector<std::string>& calls() const noexcept { return m_calls; }
    [[nodiscard]] std::size_t count(const std::string& call) const;
    [[nodiscard]] const std::vector<AudioChunk>& audio() const noexcept { return m_audio; } // every chunk handed over

    HeldCalls<std::monostate> connects{"connect"};
    HeldCalls<std::optional<VoiceUpdate>> receives{"receive"};
    HeldCalls<std::monostate> audioSends{"sendAudio"};
    HeldCalls<std::monostate> finishes{"finish"};
    HeldCalls<std::monostate> confirmations{"confirmDelivery"};

private:
    void endWaitingCalls();

    std::vector<std::string> m_calls;
    std::vector<AudioChunk> m_audio;
};

} // namespace velmora::testing

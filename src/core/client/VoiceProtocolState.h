#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "voice/VoiceUpdate.h"

namespace velmora {

struct VoiceStreamEvent; // one incoming frame as read, private to the .cpp

// Where one voice stream stands, and the strict reading of the service's events against
// it. A plain value: the stream connection owns it and touches it inside its own
// operations only. Every protocol violation throws ConsumerServiceError (invalidResponse)
// and leaves the state as it was.
class VoiceProtocolState {
public:
    // `finished`, `cancelled` and `failed` are final: no event leaves them; only cancel()
    // (also called for a failed receive) writes `cancelled` over them.
    enum class Phase { connecting, recording, processing, awaitingReceipt, finished, cancelled, failed };

    // A text frame longer than this is refused before it is parsed.
    static constexpr std::size_t kMaxFrameBytes = 128'000;
    // Characters are user-perceived characters (extended grapheme clusters).
    static constexpr std::size_t kMaxTranscriptCharacters = 10'000; // transcript and recognised texts
    static constexpr std::size_t kMaxResultCharacters = 20'000;
    // One audio frame: an even number of bytes, one second of 16 kHz mono 16-bit PCM at most.
    static constexpr std::size_t kMinAudioBytes = 2;
    static constexpr std::size_t kMaxAudioBytes = 32'000;
    // The code of an error event that brings none, or one breaking the service-code rule.
    static constexpr std::string_view kProcessingFailedCode = "VOICE_PROCESSING_FAILED";
    // The code of an error event that names no task: the stream was not let in.
    static constexpr std::string_view kUnauthorizedCode = "STREAM_UNAUTHORIZED";

    // Phase `connecting`, no delivery identifier.
    VoiceProtocolState(std::string taskID, std::int64_t attempt);

    // Reads one text frame. Nothing for a frame to be ignored: anything once the phase is
    // final (not even parsed), an event of another task or attempt (whatever else it says,
    // as long as it parses), a result repeated while its receipt is awaited, and an event
    // without a task that is not an error. Throws invalidResponse for a frame over
    // kMaxFrameBytes, one that does not read as an event, and an event the phase does not
    // allow or whose content breaks the protocol's limits.
    [[nodiscard]] std::optional<VoiceUpdate> consume(std::string_view text);

    // Phase `cancelled`, delivery identifier cleared, whatever the phase.
    void cancel() noexcept;
    // From `recording` to `processing`; throws invalidResponse in any other phase.
    void finishRecording();

    // The checks before sending. Throw invalidResponse, changing nothing.
    // Audio: only while recording, an even number of bytes from 2 to 32,000.
    void checkAudio(std::size_t bytes) const;
    // Delivery: only while awaiting the receipt, for the accepted result's identifier.
    void checkDelivery(std::string_view deliveryID) const;

    [[nodiscard]] Phase phase() const noexcept { return m_phase; }
    [[nodiscard]] const std::optional<std::string>& deliveryID() const noexcept { return m_deliveryID; }
    [[nodiscard]] const std::string& taskID() const noexcept { return m_taskID; }
    [[nodiscard]] std::int64_t attempt() const noexcept { return m_attempt; }
    [[nodiscard]] bool isFinal() const noexcept;

    bool operator==(const VoiceProtocolState&) const = default;

private:
    [[nodiscard]] std::optional<VoiceUpdate> apply(const VoiceStreamEvent& event);

    Phase m_phase = Phase::connecting;
    std::optional<std::string> m_deliveryID;
    std::string m_taskID;
    std::int64_t m_attempt = 0;
};

[[nodiscard]] std::string_view phaseName(VoiceProtocolState::Phase phase) noexcept;
std::ostream& operator<<(std::ostream& out, VoiceProtocolState::Phase phase);

} // namespace velmora

/*
 * Tracks one voice stream from connecting to a final phase and turns the service's text frames
 * into updates for the caller. A frame passes through consume, which checks its size, parses it
 * and drops events of another task or attempt, then through apply, which checks the event against
 * the current phase. Both share the phase and the pending delivery identifier, which is held only
 * while a result awaits its receipt. Checks come before assignments, so a refused event changes
 * neither. The sending side uses the same state through checkAudio, finishRecording and
 * checkDelivery.
 */
#include "client/VoiceProtocolState.h"

#include <ostream>
#include <utility>

#include "client/ConsumerServiceClient.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora {

// One incoming text frame. Every member but "type" is optional; a member of the wrong
// JSON type makes the frame unreadable; unknown members are ignored.
struct VoiceStreamEvent {
    std::string type;
    std::optional<std::string> taskId;
    std::optional<std::int64_t> attempt;
    std::optional<std::int64_t> sentenceId;
    std::optional<bool> final;
    std::optional<std::string> text;
    std::optional<std::string> originalText;
    std::optional<std::string> deliveryId;
    std::optional<VoiceReceipt> receipt;
    std::optional<std::string> code;
    std::optional<bool> polished;
};

namespace {

using Phase = VoiceProtocolState::Phase;

// Being noreturn, it can end a function that returns a value, as in readEvent and apply, without a
// dummy return after it.
[[noreturn]] void refuse()
{
    throw ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse};
}

void require(bool holds)
{
    if (!holds)
        refuse();
}

VoiceStreamEvent readEvent(std::string_view text)
{
    try {
        const auto json = parseJson(text);
        const JsonFields fields{json, "VoiceStreamEvent"};
        // Null when the frame has no receipt. A receipt that is present is decoded inside this
        // try, so a JsonDecodeError from it becomes invalidResponse like one from the frame
        // itself.
        const auto* receipt = fields.optionalObject("receipt");
        return VoiceStreamEvent{
            .type = fields.string("type"),
            .taskId = fields.optionalString("taskId"),
            .attempt = fields.optionalInt64("attempt"),
            .sentenceId = fields.optionalInt64("sentenceId"),
            .final = fields.optionalBoolean("final"),
            .text = fields.optionalString("text"),
            .originalText = fields.optionalString("originalText"),
            .deliveryId = fields.optionalString("deliveryId"),
            .receipt = receipt ? std::optional{decodeVoiceReceipt(*receipt)} : std::nullopt,
            .code = fields.optionalString("code"),
            .polished = fields.optionalBoolean("polished"),
        };
    } catch (const JsonDecodeError&) {
        refuse();
    }
}

// A character is never shorter than a byte, so a text within the limit in bytes needs no
// counting; only longer ones pay for the grapheme segmentation.
bool hasAtMostCharacters(std::string_view text, std::size_t limit)
{
    // For example, 12,000 bytes of three-byte characters exceed a limit of 10,000 in bytes, but
    // count as at most 4,000 characters and pass.
    return text.size() <= limit || graphemeCount(text) <= limit;
}

bool isStreaming(Phase phase) noexcept
{
    return phase == Phase::recording || phase == Phase::processing;
}

std::string normalisedCode(const std::optional<std::string>& code)
{
    // A missing code and a malformed one end alike, so the caller receives a usable code either
    // way.
    if (!code || !isServiceCode(*code))
        return std::string{VoiceProtocolState::kProcessingFailedCode};
    return *code;
}

} // namespace

VoiceProtocolState::VoiceProtocolState(std::string taskID, std::int64_t attempt)
    : m_taskID(std::move(taskID)), m_attempt(attempt)
{
}

bool VoiceProtocolState::isFinal() const noexcept
{
    return m_phase == Phase::finished || m_phase == Phase::cancelled || m_phase == Phase::failed;
}

std::optional<VoiceUpdate> VoiceProtocolState::consume(std::string_view text)
{
    // Tested before the size, so even an oversized frame is ignored rather than refused once the
    // stream has ended.
    if (isFinal())
        return std::nullopt;
    require(text.size() <= kMaxFrameBytes);
    const auto event = readEvent(text);

    // Whose event it is comes before what it says: an event of another task or attempt is
    // ignored even when it would be invalid here.
    if (!event.taskId) {
        if (event.type != "error")
            return std::nullopt;
        // An error without a task cannot be matched to this stream's identifiers, yet it ends the
        // stream from any phase that is not final. The event's own code is dropped in favour of
        // the fixed one.
        m_phase = Phase::failed;
        m_deliveryID.reset();
        return VoiceUpdate{VoiceUpdate::Failure{std::string{kUnauthorizedCode}}};
    }
    // An event with no attempt compares unequal to every number, so it is ignored too and apply
    // can rely on both identifiers matching.
    if (*event.taskId != m_taskID || event.attempt != m_attempt)
        return std::nullopt;
    return apply(event);
}

std::optional<VoiceUpdate> VoiceProtocolState::apply(const VoiceStreamEvent& event)
{
    const auto& type = event.type;
    if (type == "ready") {
        // Only the first ready is accepted; a second one finds the phase already moved on and is
        // refused.
        require(m_phase == Phase::connecting);
        m_phase = Phase::recording;
        return VoiceUpdate{VoiceUpdate::Ready{}};
    }
    if (type == "transcript") {
        // Streaming covers recording and processing, so transcripts may still arrive after the
        // recording has ended.
        require(isStreaming(m_phase));
        require(event.sentenceId && *event.sentenceId >= 1);
        // The text must be present but may be empty, unlike the recognised text below.
        require(event.text && hasAtMostCharacters(*event.text, kMaxTranscriptCharacters));
        require(event.final.has_value());
        return VoiceUpdate{VoiceUpdate::Transcript{*event.sentenceId, *event.text, *event.final}};
    }
    if (type == "recognized") {
        require(isStreaming(m_phase));
        require(event.originalText && !event.originalText->empty()
            && hasAtMostCharacters(*event.originalText, kMaxTranscriptCharacters));
        return VoiceUpdate{VoiceUpdate::Recognized{*event.originalText}};
    }
    if (type == "recording-ended") {
        require(isStreaming(m_phase));
        // Leaves the phase as it is when finishRecording has already moved it to processing.
        m_phase = Phase::processing;
        return VoiceUpdate{VoiceUpdate::RecordingLimit{}};
    }
    if (type == "processing") {
        require(isStreaming(m_phase));
        m_phase = Phase::processing;
        return VoiceUpdate{VoiceUpdate::Processing{}};
    }
    if (type == "result") {
        // The service may send its result again until it has our acknowledgement.
        if (m_phase == Phase::awaitingReceipt && event.deliveryId == m_deliveryID)
            return std::nullopt;
        require(isStreaming(m_phase));
        // The original text may be empty here, while the result text may not.
        require(event.originalText && hasAtMostCharacters(*event.originalText, kMaxTranscriptCharacters));
        require(event.text && !event.text->empty() && hasAtMostCharacters(*event.text, kMaxResultCharacters));
        require(event.deliveryId && isUuid(*event.deliveryId));
        m_phase = Phase::awaitingReceipt;
        // Kept so that checkDelivery can match the acknowledgement and a repeated result can be
        // recognised.
        m_deliveryID = event.deliveryId;
        return VoiceUpdate{
            VoiceUpdate::Result{*event.originalText, *event.text, *event.deliveryId, event.polished.value_or(true)}};
    }
    if (type == "receipt") {
        require(m_phase == Phase::awaitingReceipt);
        require(event.receipt.has_value());
        const auto& receipt = *event.receipt;
        // The receipt carries its own task identifier, checked apart from the event's, which
        // consume has already matched.
        require(receipt.taskId == m_taskID);
        require(receipt.outcome == "delivered");
        // With 30 raw units, 0 to 30 charged units pass and 31 is refused. A negative raw count
        // can never pass, as the charge may not be below zero.
        require(receipt.chargedUnits >= 0 && receipt.chargedUnits <= receipt.rawUnits);
        // Unlike the event's attempt, the receipt's may be missing; when present it must match.
        require(!receipt.attempt || *receipt.attempt == m_attempt);
        m_phase = Phase::finished;
        m_deliveryID.reset();
        return VoiceUpdate{receipt};
    }
    if (type == "cancelled") {
        // Accepted in every phase that is not final, even before ready or while a receipt is
        // awaited.
        m_phase = Phase::cancelled;
        m_deliveryID.reset();
        return VoiceUpdate{VoiceUpdate::Cancelled{}};
    }
    if (type == "error") {
        m_phase = Phase::failed;
        m_deliveryID.reset();
        return VoiceUpdate{VoiceUpdate::Failure{normalisedCode(event.code)}};
    }
    // An unknown type is refused only for this task and attempt; consume has already dropped the
    // others.
    refuse();
}

void VoiceProtocolState::cancel() noexcept
{
    m_phase = Phase::cancelled;
    m_deliveryID.reset();
}

void VoiceProtocolState::finishRecording()
{
    // Throws on a second call, and also when a recording-ended or processing event has already
    // moved the phase on, so callers must allow for the service being first.
    require(m_phase == Phase::recording);
    m_phase = Phase::processing;
}

void VoiceProtocolState::checkAudio(std::size_t bytes) const
{
    require(m_phase == Phase::recording);
    // Zero is even, so the minimum is what refuses an empty frame. An odd size such as 3 would
    // split a 16-bit sample.
    require(bytes >= kMinAudioBytes && bytes <= kMaxAudioBytes && bytes % 2 == 0);
}

void VoiceProtocolState::checkDelivery(std::string_view deliveryID) const
{
    require(m_phase == Phase::awaitingReceipt);
    // Tests that an identifier is held before reading it.
    require(m_deliveryID && *m_deliveryID == deliveryID);
}

std::string_view phaseName(VoiceProtocolState::Phase phase) noexcept
{
    switch (phase) {
    case Phase::connecting:
        return "connecting";
    case Phase::recording:
        return "recording";
    case Phase::processing:
        return "processing";
    case Phase::awaitingReceipt:
        return "awaitingReceipt";
    case Phase::finished:
        return "finished";
    case Phase::cancelled:
        return "cancelled";
    case Phase::failed:
        return "failed";
    }
    // Reached only for a value outside the enumerators. With no default case above, compilers can
    // warn when a new phase is not named.
    return "connecting";
}

std::ostream& operator<<(std::ostream& out, VoiceProtocolState::Phase phase)
{
    return out << phaseName(phase);
}

} // namespace velmora

/*
 * Feeds JSON frames of one voice stream to a VoiceProtocolState and checks the update that comes
 * out and the phase it is left in. Frame builders give a valid frame for the task and attempt that
 * stateIn() sets up, and tests then alter it. consumeText() folds an update, nothing or a thrown
 * invalidResponse into one comparable Outcome. A stream runs from connecting through recording,
 * optionally processing, to awaitingReceipt and finished; cancelled and failed can be reached from
 * each live phase. Refused and ignored frames must leave the state equal to a copy taken before
 * the call.
 */
#include "client/VoiceProtocolState.h"

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/ConsumerServiceClient.h"
#include "support/JsonFields.h"

namespace velmora {

// gtest prints these when a comparison fails.
void PrintTo(const VoiceUpdate& update, std::ostream* out)
{
    // Texts are printed as byte counts, which keeps a failure readable when a case carries
    // thousands of characters. The branches must be `if constexpr`, since members such as
    // sentenceId exist in one alternative only and the others would not compile. The last branch
    // takes whatever type is left, so a new alternative without its own branch would print as
    // "cancelled".
    std::visit(
        [out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, VoiceUpdate::Ready>)
                *out << "ready";
            else if constexpr (std::is_same_v<T, VoiceUpdate::Transcript>)
                *out << "transcript(" << value.sentenceId << ", " << value.text.size() << " bytes, " << value.final
                     << ")";
            else if constexpr (std::is_same_v<T, VoiceUpdate::Recognized>)
                *out << "recognized(" << value.text.size() << " bytes)";
            else if constexpr (std::is_same_v<T, VoiceUpdate::Result>)
                *out << "result(" << value.deliveryId << ", polished " << value.polished << ")";
            else if constexpr (std::is_same_v<T, VoiceReceipt>)
                *out << "receipt(" << value.taskId << ", " << value.chargedUnits << "/" << value.rawUnits << ")";
            else if constexpr (std::is_same_v<T, VoiceUpdate::Failure>)
                *out << "failure(" << value.code << ")";
            else if constexpr (std::is_same_v<T, VoiceUpdate::Processing>)
                *out << "processing";
            else if constexpr (std::is_same_v<T, VoiceUpdate::RecordingLimit>)
                *out << "recordingLimit";
            else
                *out << "cancelled";
        },
        update.value);
}

namespace {

using json = nlohmann::json;
using Phase = VoiceProtocolState::Phase;

// The identifiers are in upper case on purpose of comparison: tests below send the same digits in
// lower case and expect them not to match.
constexpr auto kTask = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr auto kDelivery = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr auto kOtherDelivery = "21EC2020-3AEA-1069-A2DD-08002B30309D";

json event(const char* type)
{
    // These three members decide whose event a frame is. They have to agree with the task and the
    // attempt 1 that stateIn() passes to the constructor, or the frames built on this one would be
    // ignored.
    return json{{"type", type}, {"taskId", kTask}, {"attempt", 1}};
}

json transcript()
{
    auto frame = event("transcript");
    frame["sentenceId"] = 1;
    frame["text"] = "你好";
    frame["final"] = false;
    return frame;
}

json recognized()
{
    auto frame = event("recognized");
    frame["originalText"] = "你好世界";
    return frame;
}

json result(const char* delivery = kDelivery)
{
    // The "polished" flag is left out, so the update expected from this frame carries the default,
    // true.
    auto frame = event("result");
    frame["originalText"] = "你好世界";
    frame["text"] = "你好，世界。";
    frame["deliveryId"] = delivery;
    return frame;
}

json receipt()
{
    auto frame = event("receipt");
    // The nested receipt names the task a second time, and that copy is checked on its own. It has
    // no attempt here, which is allowed.
    frame["receipt"] = {{"taskId", kTask}, {"outcome", "delivered"}, {"chargedUnits", 6}, {"rawUnits", 6}};
    return frame;
}

json error(const char* code = "VOICE_BUSY")
{
    auto frame = event("error");
    frame["code"] = code;
    return frame;
}

VoiceUpdate update(VoiceUpdate::Value value)
{
    // Taking the variant as parameter lets callers pass a bare alternative such as
    // VoiceUpdate::Ready{} and have it converted.
    return VoiceUpdate{std::move(value)};
}

// The outcome of one frame: an update, nothing, or the protocol error.
struct Refused {
    // Comparing two Outcome variants needs equality on each alternative. With no members, two
    // refusals are equal at all times.
    bool operator==(const Refused&) const = default;
};
using Outcome = std::variant<std::optional<VoiceUpdate>, Refused>;

std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    if (std::holds_alternative<Refused>(outcome))
        return out << "invalidResponse";
    // The refusal has already returned, so this get cannot throw.
    const auto& value = std::get<std::optional<VoiceUpdate>>(outcome);
    if (!value)
        return out << "nothing";
    PrintTo(*value, &out);
    return out;
}

Outcome consumeText(VoiceProtocolState& state, std::string_view text)
{
    // Only ConsumerServiceError is caught; another exception type escapes and fails the test. An
    // error of the wrong kind is recorded as a failure here, and the caller still receives
    // Refused.
    try {
        return state.consume(text);
    } catch (const ConsumerServiceError& failure) {
        EXPECT_EQ(failure, ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse});
        return Refused{};
    }
}

Outcome consume(VoiceProtocolState& state, const json& frame)
{
    return consumeText(state, encodeJson(frame));
}

// An engaged variant holding an empty optional: the frame was ignored. It compares unequal to
// kRefused because the two hold different alternatives.
const Outcome kNothing = std::optional<VoiceUpdate>{};
const Outcome kRefused = Refused{};

Outcome updated(VoiceUpdate::Value value)
{
    return std::optional{update(std::move(value))};
}

// A state brought into `phase` the way a stream gets there.
VoiceProtocolState stateIn(Phase phase)
{
    VoiceProtocolState state{kTask, 1};
    // A refused frame throws from consume() itself, and an ignored one throws here. Either way a
    // broken fixture stops the test instead of letting it go on in the wrong phase.
    const auto feed = [&state](const json& frame) {
        if (!state.consume(encodeJson(frame)))
            throw std::logic_error{"fixture frame ignored"};
    };
    switch (phase) {
    case Phase::connecting:
        break;
    case Phase::recording:
        feed(event("ready"));
        break;
    case Phase::processing:
        feed(event("ready"));
        // This step is a local call, not a frame, and it is valid only after "ready" has moved the
        // state to recording.
        state.finishRecording();
        break;
    case Phase::awaitingReceipt:
        feed(event("ready"));
        // A result is allowed straight from recording, so processing is skipped. The state now
        // holds kDelivery as the delivery awaiting its receipt, which later tests rely on.
        feed(result());
        break;
    case Phase::finished:
        feed(event("ready"));
        feed(result());
        feed(receipt());
        break;
    case Phase::cancelled:
        state.cancel();
        break;
    case Phase::failed:
        // An error is accepted while still connecting, so no "ready" has to come first.
        feed(error());
        break;
    }
    EXPECT_EQ(state.phase(), phase);
    return state;
}

// The order is significant: EveryEventInEveryPhase uses one index for this array and for
// EventRow::after, so reordering one without the other would check the wrong phases.
constexpr std::array kLivePhases = {Phase::connecting, Phase::recording, Phase::processing, Phase::awaitingReceipt};
constexpr std::array kFinalPhases = {Phase::finished, Phase::cancelled, Phase::failed};
constexpr std::array kAllPhases = {Phase::connecting, Phase::recording, Phase::processing, Phase::awaitingReceipt,
    Phase::finished, Phase::cancelled, Phase::failed};

// `expected` is compared only where `after` names a phase. The row for the unknown type has none,
// so its Ready update merely fills the field.
struct EventRow {
    const char* name;
    json frame;
    VoiceUpdate expected;
    // Per live phase (connecting, recording, processing, awaitingReceipt): the phase the
    // event leads to, or none where the phase does not allow it.
    std::array<std::optional<Phase>, 4> after;
};

std::vector<EventRow> everyEvent()
{
    constexpr std::optional<Phase> no;
    constexpr auto R = Phase::recording, P = Phase::processing, A = Phase::awaitingReceipt, F = Phase::finished,
                   X = Phase::cancelled, E = Phase::failed;
    const VoiceReceipt expectedReceipt{kTask, "delivered", 6, 6, std::nullopt};
    // The result row needs a different delivery because stateIn() already awaits kDelivery in the
    // fourth phase. Sending kDelivery again there would count as a repeat and be ignored, whereas
    // this row expects a refusal.
    return {
        {"ready", event("ready"), update(VoiceUpdate::Ready{}), {R, no, no, no}},
        {"transcript", transcript(), update(VoiceUpdate::Transcript{1, "你好", false}), {no, R, P, no}},
        {"recognized", recognized(), update(VoiceUpdate::Recognized{"你好世界"}), {no, R, P, no}},
        {"recording-ended", event("recording-ended"), update(VoiceUpdate::RecordingLimit{}), {no, P, P, no}},
        {"processing", event("processing"), update(VoiceUpdate::Processing{}), {no, P, P, no}},
        // Another delivery than the one awaiting its receipt.
        {"result", result(kOtherDelivery),
            update(VoiceUpdate::Result{"你好世界", "你好，世界。", kOtherDelivery, true}), {no, A, A, no}},
        {"receipt", receipt(), update(expectedReceipt), {no, no, no, F}},
        {"cancelled", event("cancelled"), update(VoiceUpdate::Cancelled{}), {X, X, X, X}},
        {"error", error(), update(VoiceUpdate::Failure{"VOICE_BUSY"}), {E, E, E, E}},
        {"an unknown type", event("pong"), update(VoiceUpdate::Ready{}), {no, no, no, no}},
    };
}

TEST(VoiceProtocolStateTest, EveryEventInEveryPhase)
{
    // The ten rows meet four live and three final phases, which makes 70 combinations, each
    // starting from a fresh state.
    for (const auto& row : everyEvent()) {
        for (std::size_t i = 0; i < kLivePhases.size(); ++i) {
            const auto phase = kLivePhases[i];
            SCOPED_TRACE(std::string{row.name} + " while " + std::string{phaseName(phase)});
            auto state = stateIn(phase);
            // The state is a plain value, so a copy and one comparison cover everything its
            // equality looks at, not just the phase.
            const auto before = state;
            const auto outcome = consume(state, row.frame);
            if (!row.after[i]) {
                EXPECT_EQ(outcome, kRefused);
                EXPECT_EQ(state, before); // a refused event changes nothing
                continue;
            }
            EXPECT_EQ(outcome, Outcome{std::optional{row.expected}});
            EXPECT_EQ(state.phase(), *row.after[i]);
            // A delivery is held in this one phase. Among the rows only the result leads here, so
            // the std::get on its expected value finds the right alternative.
            if (state.phase() == Phase::awaitingReceipt) {
                EXPECT_EQ(state.deliveryID(), std::get<VoiceUpdate::Result>(row.expected.value).deliveryId);
            } else {
                EXPECT_EQ(state.deliveryID(), std::nullopt);
            }
        }
        // Once a stream is over, frames are ignored instead of refused, and that includes the
        // unknown type, which every live phase refuses.
        for (const auto phase : kFinalPhases) {
            SCOPED_TRACE(std::string{row.name} + " once " + std::string{phaseName(phase)});
            auto state = stateIn(phase);
            const auto before = state;
            EXPECT_EQ(consume(state, row.frame), kNothing);
            EXPECT_EQ(state, before);
        }
    }
}

TEST(VoiceProtocolStateTest, ATranscriptWhileAwaitingTheReceiptKeepsTheDelivery)
{
    auto state = stateIn(Phase::awaitingReceipt);
    EXPECT_EQ(consume(state, transcript()), kRefused);
    // The refusal must not clear the pending delivery, or the receipt that follows could no longer
    // be matched to a waiting result.
    EXPECT_EQ(state.deliveryID(), kDelivery);
}

TEST(VoiceProtocolStateTest, FinalPhasesIgnoreEvenWhatCannotBeRead)
{
    for (const auto phase : kFinalPhases) {
        SCOPED_TRACE(phaseName(phase));
        auto state = stateIn(phase);
        EXPECT_EQ(consumeText(state, "not JSON at all"), kNothing);
        // 200,000 blanks exceed the frame limit of 128,000 bytes, so getting nothing back shows
        // that the final phase is tested before the size as well as before parsing.
        EXPECT_EQ(consumeText(state, std::string(200'000, ' ')), kNothing);
        EXPECT_EQ(state.phase(), phase);
    }
}

TEST(VoiceProtocolStateTest, EventsOfAnotherTaskOrAttemptAreIgnoredWhateverTheySay)
{
    for (const auto& row : everyEvent()) {
        for (const auto phase : kLivePhases) {
            SCOPED_TRACE(std::string{row.name} + " while " + std::string{phaseName(phase)});
            // Task identifiers are compared as exact text, so a change of case makes it another
            // task. A missing or null attempt counts as not matching rather than as unreadable,
            // hence nothing is thrown.
            const struct {
                const char* why;
                std::function<void(json&)> spoil;
            } variants[] = {
                {"another task", [](json& j) { j["taskId"] = "21EC2020-3AEA-1069-A2DD-08002B30309D"; }},
                {"the task in lower case", [](json& j) { j["taskId"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff"; }},
                {"another attempt", [](json& j) { j["attempt"] = 2; }},
                {"no attempt", [](json& j) { j.erase("attempt"); }},
                {"a null attempt", [](json& j) { j["attempt"] = nullptr; }},
            };
            for (const auto& variant : variants) {
                SCOPED_TRACE(variant.why);
                auto frame = row.frame;
                variant.spoil(frame);
                // Also when the event would be refused here: whose it is comes first.
                frame.erase("sentenceId");
                // The state is rebuilt for each variant, so an earlier frame cannot influence a
                // later one.
                auto state = stateIn(phase);
                const auto before = state;
                EXPECT_EQ(consume(state, frame), kNothing);
                EXPECT_EQ(state, before);
            }
        }
    }
}

TEST(VoiceProtocolStateTest, AnErrorNamingNoTaskEndsTheStreamAsUnauthorized)
{
    for (const auto phase : kLivePhases) {
        SCOPED_TRACE(phaseName(phase));
        // Without a task, or with a null one, the error is taken to concern this stream. Its own
        // code and attempt do not matter: the second frame says VOICE_BUSY and attempt 7, yet the
        // update still carries STREAM_UNAUTHORIZED.
        for (const auto& frame :
            {json{{"type", "error"}}, json{{"type", "error"}, {"code", "VOICE_BUSY"}, {"attempt", 7}},
                json{{"type", "error"}, {"taskId", nullptr}}}) {
            auto state = stateIn(phase);
            EXPECT_EQ(consume(state, frame), updated(VoiceUpdate::Failure{"STREAM_UNAUTHORIZED"}));
            EXPECT_EQ(state.phase(), Phase::failed);
            // Matters for awaitingReceipt, where a delivery was pending until the error arrived.
            EXPECT_EQ(state.deliveryID(), std::nullopt);
            // And afterwards every frame is ignored.
            EXPECT_EQ(consume(state, event("ready")), kNothing);
            EXPECT_EQ(consumeText(state, "{"), kNothing);
        }
        // The exception for a missing task is limited to errors. Other types are ignored even
        // though they carry the stream's own attempt, and even "pong", which would be refused if
        // it named the task.
        for (const char* type : {"ready", "result", "receipt", "cancelled", "pong"}) {
            SCOPED_TRACE(type);
            auto state = stateIn(phase);
            const auto before = state;
            EXPECT_EQ(consume(state, json{{"type", type}, {"attempt", 1}}), kNothing);
            EXPECT_EQ(state, before);
        }
    }
}

TEST(VoiceProtocolStateTest, AFrameThatDoesNotReadAsAnEventIsRefusedWhoeverItNames)
{
    // Most rows name task "x", which is not the stream's, so a well-typed frame would be ignored.
    // That they are refused shows that the members are type-checked before the task is compared,
    // including those the event type has no use for, such as "polished" on a "ready".
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"type\":\"ready\""},
        {"empty", ""},
        {"an array", R"([{"type":"ready"}])"},
        {"a string", R"("ready")"},
        {"no type", R"({"taskId":"x","attempt":1})"},
        {"a null type", R"({"type":null})"},
        {"a numeric type", R"({"type":1})"},
        {"a numeric task", R"({"type":"ready","taskId":7,"attempt":1})"},
        {"an attempt as text", R"({"type":"ready","taskId":"x","attempt":"1"})"},
        {"an attempt with a fraction", R"({"type":"ready","taskId":"x","attempt":1.5})"},
        {"an attempt beyond 64 bits", R"({"type":"ready","taskId":"x","attempt":9223372036854775808})"},
        {"a sentence as text", R"({"type":"ready","taskId":"x","attempt":1,"sentenceId":"1"})"},
        {"final as text", R"({"type":"ready","taskId":"x","attempt":1,"final":"true"})"},
        {"a numeric text", R"({"type":"ready","taskId":"x","attempt":1,"text":5})"},
        {"a numeric original", R"({"type":"ready","taskId":"x","attempt":1,"originalText":5})"},
        {"a numeric delivery", R"({"type":"ready","taskId":"x","attempt":1,"deliveryId":5})"},
        {"a numeric code", R"({"type":"error","taskId":"x","attempt":1,"code":500})"},
        {"polished as text", R"({"type":"ready","taskId":"x","attempt":1,"polished":"no"})"},
        {"a receipt that is no object", R"({"type":"ready","taskId":"x","attempt":1,"receipt":[]})"},
        {"a receipt without units",
            R"({"type":"ready","taskId":"x","attempt":1,"receipt":{"taskId":"x","outcome":"delivered"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto state = stateIn(Phase::recording);
        const auto before = state;
        EXPECT_EQ(consumeText(state, c.text), kRefused);
        EXPECT_EQ(state, before);
    }
}

TEST(VoiceProtocolStateTest, UnknownMembersAndNullOptionalsAreAccepted)
{
    // A null member reads as absent, so `code` and `receipt` do no harm here, while a code of the
    // wrong type, such as a number, makes the whole frame unreadable.
    auto state = stateIn(Phase::recording);
    auto frame = transcript();
    frame["confidence"] = 0.93;
    frame["code"] = nullptr;
    frame["receipt"] = nullptr;
    EXPECT_EQ(consume(state, frame), updated(VoiceUpdate::Transcript{1, "你好", false}));
}

// A frame of exactly `bytes` bytes: the event, padded with JSON white space.
std::string framePaddedTo(const json& frame, std::size_t bytes)
{
    // `bytes` must not be smaller than the encoded frame: the subtraction is unsigned and would
    // wrap round to a huge count. Blanks after the closing brace are legal JSON, so the padded
    // text still parses to the same event.
    auto text = encodeJson(frame);
    text.append(bytes - text.size(), ' ');
    return text;
}

TEST(VoiceProtocolStateTest, FramesAreRefusedOver128000Bytes)
{
    // One state serves all the checks because a transcript leaves it in recording. The limit is
    // inclusive: 128,000 bytes pass and 128,001 do not.
    auto state = stateIn(Phase::recording);
    EXPECT_EQ(
        consumeText(state, framePaddedTo(transcript(), 128'000)), updated(VoiceUpdate::Transcript{1, "你好", false}));
    EXPECT_EQ(consumeText(state, framePaddedTo(transcript(), 128'001)), kRefused);

    // The size is checked before anything is read, so also for another task's event.
    auto other = transcript();
    // At a normal size this frame would give nothing, so a refusal can only come from the size.
    other["taskId"] = "someone-else";
    EXPECT_EQ(consumeText(state, framePaddedTo(other, 128'001)), kRefused);
}

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// "e" with a combining acute accent: one character of two code points and three bytes,
// so limits counted in code points or bytes would give other answers.
const std::string kAccented = "e\xCC\x81";

// The frame with one member changed, or removed when `value` is `gone`.
const json gone = json(json::value_t::discarded);

json with(json frame, const char* key, json value)
{
    // A discarded value serves as the marker for removal because JSON null must stay usable as a
    // real value, as in the case of the null code. The frame is taken by value, so calls can be
    // nested to change two members without touching the original.
    if (value.is_discarded())
        frame.erase(key);
    else
        frame[key] = std::move(value);
    return frame;
}

TEST(VoiceProtocolStateTest, ContentRulesOfEachEvent)
{
    // Limits count characters as a reader sees them: 10,000 accented letters pass although they
    // are 20,000 code points and 30,000 bytes. Originals and transcripts stop at 10,000 and a
    // result's text at 20,000. The longest text, 20,001 characters of three bytes, is 60,003 bytes
    // and so well below the frame limit, which leaves the character count as the reason for
    // refusal. An unacceptable error code is not refused but replaced by VOICE_PROCESSING_FAILED,
    // so that the stream still ends; the empty code is passed on as it is.
    const struct {
        const char* why;
        Phase phase;
        json frame;
        Outcome expected;
    } cases[] = {
        // transcript
        {"sentence 0", Phase::recording, with(transcript(), "sentenceId", 0), kRefused},
        {"sentence -1", Phase::recording, with(transcript(), "sentenceId", -1), kRefused},
        {"no sentence", Phase::recording, with(transcript(), "sentenceId", gone), kRefused},
        {"no final", Phase::recording, with(transcript(), "final", gone), kRefused},
        {"no text", Phase::recording, with(transcript(), "text", gone), kRefused},
        {"an empty text", Phase::recording, with(transcript(), "text", ""),
            updated(VoiceUpdate::Transcript{1, "", false})},
        {"final and a later sentence", Phase::processing, with(with(transcript(), "final", true), "sentenceId", 42),
            updated(VoiceUpdate::Transcript{42, "你好", true})},
        {"10000 characters", Phase::recording, with(transcript(), "text", repeated(kAccented, 10'000)),
            updated(VoiceUpdate::Transcript{1, repeated(kAccented, 10'000), false})},
        {"10001 characters", Phase::recording, with(transcript(), "text", repeated(kAccented, 10'001)), kRefused},
        // recognized
        {"recognized empty", Phase::recording, with(recognized(), "originalText", ""), kRefused},
        {"recognized missing", Phase::recording, with(recognized(), "originalText", gone), kRefused},
        {"recognized in text", Phase::recording, with(with(recognized(), "originalText", gone), "text", "你好"),
            kRefused},
        {"recognized 10000 characters", Phase::processing, with(recognized(), "originalText", repeated("字", 10'000)),
            updated(VoiceUpdate::Recognized{repeated("字", 10'000)})},
        {"recognized 10001 characters", Phase::processing, with(recognized(), "originalText", repeated("字", 10'001)),
            kRefused},
        // result
        {"no polished flag: tidied", Phase::processing, result(),
            updated(VoiceUpdate::Result{"你好世界", "你好，世界。", kDelivery, true})},
        {"polished false", Phase::processing, with(result(), "polished", false),
            updated(VoiceUpdate::Result{"你好世界", "你好，世界。", kDelivery, false})},
        {"a delivery in lower case, kept as sent", Phase::recording,
            with(result(), "deliveryId", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
            updated(VoiceUpdate::Result{"你好世界", "你好，世界。", "3f2504e0-4f89-11d3-9a0c-0305e82c3301", true})},
        {"a delivery that is no UUID", Phase::processing, with(result(), "deliveryId", "delivery-1"), kRefused},
        {"a UUID without dashes", Phase::processing, with(result(), "deliveryId", "3F2504E04F8911D39A0C0305E82C3301"),
            kRefused},
        {"a UUID in braces", Phase::processing, with(result(), "deliveryId", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"),
            kRefused},
        {"no delivery", Phase::processing, with(result(), "deliveryId", gone), kRefused},
        {"an empty original", Phase::processing, with(result(), "originalText", ""),
            updated(VoiceUpdate::Result{"", "你好，世界。", kDelivery, true})},
        {"no original", Phase::processing, with(result(), "originalText", gone), kRefused},
        {"an original of 10001 characters", Phase::processing, with(result(), "originalText", repeated("字", 10'001)),
            kRefused},
        {"an empty text", Phase::processing, with(result(), "text", ""), kRefused},
        {"no text", Phase::processing, with(result(), "text", gone), kRefused},
        {"a text of 20000 characters", Phase::processing, with(result(), "text", repeated("字", 20'000)),
            updated(VoiceUpdate::Result{"你好世界", repeated("字", 20'000), kDelivery, true})},
        {"a text of 20001 characters", Phase::processing, with(result(), "text", repeated("字", 20'001)), kRefused},
        // error codes
        {"a service code", Phase::recording, error("QUOTA_EXHAUSTED"),
            updated(VoiceUpdate::Failure{"QUOTA_EXHAUSTED"})},
        {"no code", Phase::recording, with(error(), "code", gone),
            updated(VoiceUpdate::Failure{"VOICE_PROCESSING_FAILED"})},
        {"a null code", Phase::recording, with(error(), "code", nullptr),
            updated(VoiceUpdate::Failure{"VOICE_PROCESSING_FAILED"})},
        {"the empty code passes", Phase::recording, error(""), updated(VoiceUpdate::Failure{""})},
        {"lower case", Phase::recording, error("voice_busy"), updated(VoiceUpdate::Failure{"VOICE_PROCESSING_FAILED"})},
        {"a blank", Phase::recording, error("VOICE BUSY"), updated(VoiceUpdate::Failure{"VOICE_PROCESSING_FAILED"})},
        {"a dash", Phase::recording, error("VOICE-BUSY"), updated(VoiceUpdate::Failure{"VOICE_PROCESSING_FAILED"})},
        {"a non-ASCII letter", Phase::recording, error("VOIC\xC3\x89_BUSY"),
            updated(VoiceUpdate::Failure{"VOICE_PROCESSING_FAILED"})},
        {"100 characters", Phase::awaitingReceipt, error(std::string(100, 'A').c_str()),
            updated(VoiceUpdate::Failure{std::string(100, 'A')})},
        {"101 characters", Phase::awaitingReceipt, error(std::string(101, 'A').c_str()),
            updated(VoiceUpdate::Failure{"VOICE_PROCESSING_FAILED"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto state = stateIn(c.phase);
        const auto before = state;
        EXPECT_EQ(consume(state, c.frame), c.expected);
        // Only refusals are compared with the copy, because an accepted event may move the phase,
        // as a result or an error does.
        if (c.expected == kRefused) {
            EXPECT_EQ(state, before);
        }
    }
}

TEST(VoiceProtocolStateTest, AResultRepeatedWhileItsReceiptIsAwaitedIsIgnored)
{
    auto state = stateIn(Phase::awaitingReceipt);
    const auto before = state;
    // The frame carries kDelivery, the delivery already held, so it is recognised as the same
    // result sent again.
    EXPECT_EQ(consume(state, result()), kNothing);
    // Even when the rest of it would no longer pass: only the delivery names the result.
    EXPECT_EQ(consume(state, with(result(), "text", "")), kNothing);
    EXPECT_EQ(state, before);
    // Another delivery is a second result, which the stream does not allow.
    EXPECT_EQ(consume(state, result(kOtherDelivery)), kRefused);
    EXPECT_EQ(state, before);
}

TEST(VoiceProtocolStateTest, ReceiptRules)
{
    // Units must satisfy 0 <= charged <= raw. With 6 raw units, charges of 0, 3 and 6 pass and 7
    // is refused. The attempt inside the receipt is optional, but if present it must equal the
    // stream's.
    const struct {
        const char* why;
        std::function<void(json&)> change;
        bool accepted;
    } cases[] = {
        {"the good receipt", [](json&) {}, true},
        {"without attempt", [](json& r) { r.erase("attempt"); }, true},
        {"the stream's attempt", [](json& r) { r["attempt"] = 1; }, true},
        {"nothing charged", [](json& r) { r["chargedUnits"] = 0; }, true},
        {"charged below raw", [](json& r) { r["chargedUnits"] = 3; }, true},
        {"another attempt", [](json& r) { r["attempt"] = 2; }, false},
        {"another outcome", [](json& r) { r["outcome"] = "refunded"; }, false},
        {"the outcome in capitals", [](json& r) { r["outcome"] = "DELIVERED"; }, false},
        {"charged above raw", [](json& r) { r["chargedUnits"] = 7; }, false},
        {"charged negative",
            [](json& r) {
                // Both values are set to -1 so that charged does not exceed raw; only the rule
                // against negative numbers can refuse this receipt.
                r["chargedUnits"] = -1;
                r["rawUnits"] = -1;
            },
            false},
        {"another task", [](json& r) { r["taskId"] = "21EC2020-3AEA-1069-A2DD-08002B30309D"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto frame = receipt();
        // The attempt is added before the change runs, so that the "without attempt" case has
        // something to erase and the other cases carry a matching one.
        frame["receipt"]["attempt"] = 1;
        c.change(frame["receipt"]);
        auto state = stateIn(Phase::awaitingReceipt);
        const auto before = state;
        const auto outcome = consume(state, frame);
        if (c.accepted) {
            // The expected update is decoded from the changed receipt, so it follows each case's
            // units and attempt without a second table.
            EXPECT_EQ(outcome, updated(decodeVoiceReceipt(frame["receipt"])));
            EXPECT_EQ(state.phase(), Phase::finished);
            EXPECT_EQ(state.deliveryID(), std::nullopt);
        } else {
            EXPECT_EQ(outcome, kRefused);
            EXPECT_EQ(state, before);
        }
    }
    // A frame of type "receipt" with no receipt inside reads correctly as an event, since the
    // member is optional in general, but is refused for this type.
    auto state = stateIn(Phase::awaitingReceipt);
    auto bare = receipt();
    bare.erase("receipt");
    EXPECT_EQ(consume(state, bare), kRefused);
}

TEST(VoiceProtocolStateTest, CancelOverwritesEveryPhase)
{
    // Unlike a "cancelled" frame, which a final phase ignores, the local call also replaces
    // finished and failed. The task and attempt survive it.
    for (const auto phase : kAllPhases) {
        SCOPED_TRACE(phaseName(phase));
        auto state = stateIn(phase);
        state.cancel();
        EXPECT_EQ(state.phase(), Phase::cancelled);
        EXPECT_EQ(state.deliveryID(), std::nullopt);
        EXPECT_EQ(state.taskID(), kTask);
        EXPECT_EQ(state.attempt(), 1);
    }
}

bool refuses(const std::function<void()>& call)
{
    try {
        call();
        return false;
    } catch (const ConsumerServiceError& failure) {
        // Only invalidResponse counts as a refusal. A different kind gives false, and other
        // exception types pass through to the test.
        return failure == ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse};
    }
}

TEST(VoiceProtocolStateTest, FinishingTheRecordingOnlyWhileRecording)
{
    // Since processing is among the phases, this also covers a second call after the recording has
    // been finished: it is refused and changes nothing.
    for (const auto phase : kAllPhases) {
        SCOPED_TRACE(phaseName(phase));
        auto state = stateIn(phase);
        const auto before = state;
        if (phase == Phase::recording) {
            state.finishRecording();
            EXPECT_EQ(state.phase(), Phase::processing);
        } else {
            EXPECT_TRUE(refuses([&] { state.finishRecording(); }));
            EXPECT_EQ(state, before);
        }
    }
}

TEST(VoiceProtocolStateTest, AudioOnlyWhileRecordingInEvenChunksUpToOneSecond)
{
    // Two rules meet here: a chunk has an even, non-zero number of bytes and at most 32,000.
    // 31,999 is refused for being odd although it is within the limit, and 32,002 for its length
    // although it is even.
    const struct {
        std::size_t bytes;
        bool accepted;
    } sizes[] = {{0, false}, {1, false}, {2, true}, {3, false}, {3'200, true}, {31'999, false}, {32'000, true},
        {32'001, false}, {32'002, false}};
    for (const auto phase : kAllPhases) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string{phaseName(phase)} + ", " + std::to_string(size.bytes) + " bytes");
            // The state can be const because checkAudio() only tests and never advances the phase,
            // so no copy is needed for comparison.
            const auto state = stateIn(phase);
            const bool accepted = phase == Phase::recording && size.accepted;
            EXPECT_EQ(refuses([&] { state.checkAudio(size.bytes); }), !accepted);
        }
    }
}

TEST(VoiceProtocolStateTest, ADeliveryIsConfirmedOnlyForTheAcceptedResult)
{
    for (const auto phase : kAllPhases) {
        SCOPED_TRACE(phaseName(phase));
        const auto state = stateIn(phase);
        // In finished the delivery was accepted earlier but has been cleared by the receipt, so
        // confirming it again is refused.
        EXPECT_EQ(refuses([&] { state.checkDelivery(kDelivery); }), phase != Phase::awaitingReceipt);
        EXPECT_TRUE(refuses([&] { state.checkDelivery(kOtherDelivery); }));
        // The match is by exact text. A result may bring its identifier in lower case, and then
        // that spelling is the one held; here the upper-case spelling is held.
        EXPECT_TRUE(refuses([&] { state.checkDelivery("3f2504e0-4f89-11d3-9a0c-0305e82c3301"); }));
        EXPECT_TRUE(refuses([&] { state.checkDelivery(""); }));
    }
}

} // namespace
} // namespace velmora

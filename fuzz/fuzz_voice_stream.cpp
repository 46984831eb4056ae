// The voice stream's protocol state driven by a script of frames and local steps: the
// phase only ever moves along the protocol's table, a refused frame or step leaves the
// state exactly as it was, a final phase is left by cancel() alone, and a delivery
// identifier exists exactly while the receipt is awaited.

#include <set>
#include <utility>

#include "FuzzContract.h"
#include "client/VoiceProtocolState.h"
#include "service/ConsumerServiceError.h"

using namespace velmora;
using Phase = VoiceProtocolState::Phase;

namespace {

// The state is built with this text, and checkInvariants() compares against it after each step, so
// no frame in a script may replace it.
constexpr auto kTask = "C0FFEE00-0000-4000-8000-000000000001";

// Where a frame may take each phase (staying is always allowed).
const std::set<std::pair<Phase, Phase>> kFrameMoves{
    {Phase::connecting, Phase::recording},
    {Phase::connecting, Phase::cancelled},
    {Phase::connecting, Phase::failed},
    {Phase::recording, Phase::processing},
    {Phase::recording, Phase::awaitingReceipt},
    {Phase::recording, Phase::cancelled},
    {Phase::recording, Phase::failed},
    {Phase::processing, Phase::awaitingReceipt},
    {Phase::processing, Phase::cancelled},
    {Phase::processing, Phase::failed},
    {Phase::awaitingReceipt, Phase::finished},
    {Phase::awaitingReceipt, Phase::cancelled},
    {Phase::awaitingReceipt, Phase::failed},
};

// Runs after accepted and refused steps alike, because the call stands behind the try block; a
// throw does not skip it.
void checkInvariants(const VoiceProtocolState& state)
{
    // Comparing the two truth values checks both directions at once: an identifier in recording
    // fails, and so does awaitingReceipt without one.
    fuzz::expect(state.deliveryID().has_value() == (state.phase() == Phase::awaitingReceipt),
        "a delivery identifier outside awaitingReceipt, or none while awaiting");
    fuzz::expect(state.taskID() == kTask && state.attempt() == 1, "the stream's task changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    VoiceProtocolState state{kTask, 1};
    // The cap bounds the work of one input, however long its script is.
    for (int step = 0; step < 64; ++step) {
        const auto action = input.byte();
        const auto piece = input.piece();
        // A zero action with an empty piece ends the script. Cancelling without a piece is still
        // reachable through another multiple of eight: action 8 with an empty piece gives 8 % 8 =
        // 0 and runs cancel().
        if (piece.empty() && action == 0)
            break;
        // Copied before the step, so the checks below can compare phase and whole state with what
        // they were.
        const auto before = state;
        try {
            // Remainders 0 to 3 are local steps and 4 to 7 feed the piece in as a frame, so half
            // of the byte values reach consume(). Action 13, for example, gives 5 and consumes.
            switch (action % 8) {
            case 0:
                state.cancel();
                fuzz::expect(state.phase() == Phase::cancelled, "cancel() did not cancel");
                break;
            case 1:
                state.finishRecording();
                // Reached when nothing was thrown, so success from a phase other than recording is
                // caught here; a refusal goes to the handler below.
                fuzz::expect(before.phase() == Phase::recording && state.phase() == Phase::processing,
                    "finishRecording() outside recording");
                break;
            case 2:
                state.checkAudio(piece.size());
                fuzz::expect(state == before, "checkAudio changed the state");
                // These are the conditions for a normal return: 2 bytes may pass in recording,
                // while 0 or 3 bytes must have thrown.
                fuzz::expect(before.phase() == Phase::recording && piece.size() % 2 == 0 && piece.size() >= 2
                        && piece.size() <= VoiceProtocolState::kMaxAudioBytes,
                    "checkAudio let through audio it must refuse");
                break;
            case 3:
                state.checkDelivery(piece);
                fuzz::expect(state == before, "checkDelivery changed the state");
                // With no delivery awaited the left side is empty and equals no piece, not even an
                // empty one, so returning normally then is a failure.
                fuzz::expect(before.deliveryID() == std::optional<std::string>{std::string{piece}},
                    "checkDelivery let through another delivery");
                break;
            default: {
                (void)state.consume(piece);
                // The earlier phase decides, since a frame may itself bring the state into a final
                // phase. A frame that keeps a phase that is not final may still change other parts
                // of the state.
                if (before.isFinal())
                    fuzz::expect(state == before, "a frame moved a final phase");
                else if (state.phase() != before.phase())
                    fuzz::expect(
                        kFrameMoves.contains({before.phase(), state.phase()}), "a frame moved the phase off the table");
                break;
            }
            }
        } catch (const ConsumerServiceError& error) {
            // Another exception type is not caught here and leaves the function.
            fuzz::expect(error.kind() == ConsumerServiceError::Kind::invalidResponse, "a refusal of another kind");
            fuzz::expect(state == before, "a refused frame or step changed the state");
        }
        checkInvariants(state);
    }
    return 0;
}

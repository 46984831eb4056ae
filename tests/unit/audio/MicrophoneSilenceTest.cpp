/*
 * Checks the verdict on an input in which no sound was heard, from its sample count and its kind
 * alone. No samples fail either kind as unavailable; zeros fail just the built-in input, as
 * silent.
 */
#include "audio/MicrophoneSilence.h"

#include <optional>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Input = MicrophoneSilence::Input;
using Kind = MicrophoneError::Kind;

TEST(MicrophoneSilenceTest, FailsOnlyAnInputThatGaveNothingOrTheBuiltInOneGivingZeros)
{
    const struct {
        const char* why;
        std::int64_t samples;
        Input input;
        // nullopt is the verdict that lets the recording go on, as for an external input whose
        // noise gate sends zeros.
        std::optional<MicrophoneError> verdict;
    } cases[] = {
        {"no samples from an external input", 0, Input::external, MicrophoneError{Kind::unavailable}},
        {"no samples from the built-in input", 0, Input::builtIn, MicrophoneError{Kind::unavailable}},
        {"zeros from the built-in input", 4'800, Input::builtIn, MicrophoneError{Kind::silent}},
        {"zeros from an external input: a noise gate, keep recording", 4'800, Input::external, std::nullopt},
        {"a single zero sample still counts as samples", 1, Input::builtIn, MicrophoneError{Kind::silent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(MicrophoneSilence::verdict(c.samples, c.input), c.verdict);
    }
}

} // namespace
} // namespace velmora

/*
 * Checks how a voice task request and a metrics report become JSON, with attention to which
 * members are left out. Requests are compared as JSON values, so key order plays no part, while
 * the second report is compared as text. The encoder tidies the vocabulary but sends the
 * identifier as it is.
 */
#include "client/VoiceTaskRequest.h"

#include <gtest/gtest.h>

#include "support/JsonFields.h"

namespace velmora {
namespace {

using json = nlohmann::json;

TEST(VoiceTaskRequestTest, CleansTheVocabularyAndLeavesOutWhatIsEmptyOrDefault)
{
    // Cleaning trims blanks and then drops duplicates, so " 墨川 " and "墨川" go out once. An entry
    // with a tab is dropped whole, not shortened to "tab". The language is omitted only for the
    // exact text "zh"; an empty one is still sent.
    const struct {
        const char* why;
        VoiceTaskRequest request;
        json expected;
    } cases[] = {
        {"every field", {"T-1", VoiceMode::smart, {"墨川", "Velmora"}, "en"},
            {{"id", "T-1"}, {"mode", "smart"}, {"vocabulary", {"墨川", "Velmora"}}, {"language", "en"}}},
        {"empty vocabulary and the default language", {"T-1", VoiceMode::original, {}, "zh"},
            {{"id", "T-1"}, {"mode", "original"}}},
        {"an empty language is still sent", {"T-1", VoiceMode::smart, {}, ""},
            {{"id", "T-1"}, {"mode", "smart"}, {"language", ""}}},
        {"only exactly zh is the default", {"T-1", VoiceMode::smart, {}, "ZH"},
            {{"id", "T-1"}, {"mode", "smart"}, {"language", "ZH"}}},
        {"a vocabulary that cleans to nothing is left out", {"T-1", VoiceMode::smart, {"  ", "tab\t"}, "zh"},
            {{"id", "T-1"}, {"mode", "smart"}}},
        {"the vocabulary goes out cleaned", {"T-1", VoiceMode::smart, {" 墨川 ", "墨川", "Velmora"}, "zh"},
            {{"id", "T-1"}, {"mode", "smart"}, {"vocabulary", {"墨川", "Velmora"}}}},
        {"the identifier goes out unchanged, unchecked", {"not a uuid", VoiceMode::smart, {"x"}, "zh"},
            {{"id", "not a uuid"}, {"mode", "smart"}, {"vocabulary", {"x"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(encodeVoiceTaskRequest(c.request), c.expected);
    }
}

TEST(VoiceTaskRequestTest, MetricsLeaveOutAnUnknownStopToResultTime)
{
    // The time is an optional: 1'250 is written as a plain number here, and std::nullopt below
    // removes the key.
    EXPECT_EQ(encodeVoiceMetricsReport({1, "confirmed", "crossApp", 1'250}),
        (json{{"attempt", 1}, {"insertion", "confirmed"}, {"interaction", "crossApp"}, {"stopToResultMs", 1250}}));
    // Left out, never null: the service reads null as a value.
    EXPECT_EQ(encodeJson(encodeVoiceMetricsReport({2, "copy", "practice", std::nullopt})),
        R"({"attempt":2,"insertion":"copy","interaction":"practice"})");
}

} // namespace
} // namespace velmora

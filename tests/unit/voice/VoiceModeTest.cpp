/*
 * Pins the raw strings of the voice modes and of the text record kinds, which must survive a round
 * trip and match exactly. Parsing a plain string reports an unknown value as an empty optional,
 * while decoding a voice mode from JSON throws.
 */
#include "voice/VoiceMode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/JsonFields.h"
#include "voice/TextRecord.h"

namespace velmora {
namespace {

TEST(VoiceModeTest, ListsBothModesInOrderWithTheirRawValuesAndTitles)
{
    ASSERT_EQ(kAllVoiceModes.size(), 2U);
    EXPECT_EQ(kAllVoiceModes[0], VoiceMode::smart);
    EXPECT_EQ(kAllVoiceModes[1], VoiceMode::original);
    EXPECT_EQ(rawValue(VoiceMode::smart), "smart");
    EXPECT_EQ(rawValue(VoiceMode::original), "original");
    EXPECT_EQ(title(VoiceMode::smart), "智能整理");
    EXPECT_EQ(title(VoiceMode::original), "保留原话");
    // The round trip covers whatever the list holds, so a mode added there without a matching
    // parser entry fails here.
    for (const auto mode : kAllVoiceModes)
        EXPECT_EQ(voiceModeFromRawValue(rawValue(mode)), mode);
}

TEST(VoiceModeTest, AcceptsOnlyTheExactRawValues)
{
    const struct {
        const char* why;
        const char* raw;
    } cases[] = {
        {"capital first letter", "Smart"},
        {"all capitals", "ORIGINAL"},
        {"leading blank", " smart"},
        {"trailing blank", "smart "},
        {"trailing line feed", "original\n"},
        {"empty", ""},
        {"the title instead of the raw value", "智能整理"},
        {"the other enumeration's value", "voice"},
    };
    // No input is trimmed, folded to another case or matched by its title; each of these must give
    // an empty optional.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(voiceModeFromRawValue(c.raw), std::nullopt);
    }
}

TEST(VoiceModeTest, ReadsFromJsonOnlyAKnownString)
{
    EXPECT_EQ(decodeVoiceMode(nlohmann::json("original"), "mode"), VoiceMode::original);
    // A string with the wrong case fails just like a value of the wrong type: both end in
    // JsonDecodeError, not in a default mode.
    for (const auto& json :
        {nlohmann::json("Smart"), nlohmann::json(1), nlohmann::json(nullptr), nlohmann::json::array()}) {
        SCOPED_TRACE(json.dump());
        EXPECT_THROW((void)decodeVoiceMode(json, "mode"), JsonDecodeError);
    }
}

TEST(TextRecordKindTest, AcceptsOnlyTheExactRawValues)
{
    EXPECT_EQ(textRecordKindFromRawValue("voice"), TextRecordKind::voice);
    EXPECT_EQ(textRecordKindFromRawValue("lookup"), TextRecordKind::lookup);
    EXPECT_EQ(rawValue(TextRecordKind::voice), "voice");
    EXPECT_EQ(rawValue(TextRecordKind::lookup), "lookup");
    // "smart" is valid for a voice mode but not here: the two sets of values stay apart.
    for (const auto* raw : {"Voice", " lookup", "lookup ", "", "smart"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(textRecordKindFromRawValue(raw), std::nullopt);
    }
}

} // namespace
} // namespace velmora

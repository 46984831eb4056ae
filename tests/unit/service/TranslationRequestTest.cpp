/*
 * Pins the JSON sent for a translation and the rules its reply must meet. The reply is decoded
 * against the request it answers, so it has to name the same two languages. The verdict table
 * spoils a good reply row by row and tells a wrong JSON shape (undecodable) from a well-formed
 * reply with refused values (invalidResponse).
 */
#include "service/TranslationRequest.h"

#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

const TranslationRequest kRequest{"The ship sailed.", "en", "zh"};

TEST(TranslationRequestTest, EncodesTheTextAndBothLanguagesUnchanged)
{
    EXPECT_EQ(encodeTranslationRequest(kRequest), (json{{"text", "The ship sailed."}, {"from", "en"}, {"to", "zh"}}));
}

TEST(TranslationRequestTest, ReplyMustEchoTheLanguagesAndCarryABoundedText)
{
    const json good{{"text", "船开走了。"}, {"from", "en"}, {"to", "zh"}};
    EXPECT_EQ(decodeTranslation(good, kRequest), "船开走了。");

    // The limit counts characters and not bytes: 20000 times 字 is 60000 bytes in UTF-8 and still
    // passes, one character more is refused.
    expectVerdicts(good,
        {
            {"text of 20000 characters", [](json& j) { j["text"] = repeated("字", 20'000); }, accepted},
            {"text of 20001 characters", [](json& j) { j["text"] = repeated("字", 20'001); }, invalidResponse},
            {"empty text", [](json& j) { j["text"] = ""; }, invalidResponse},
            {"languages swapped",
                [](json& j) {
                    j["from"] = "zh";
                    j["to"] = "en";
                },
                invalidResponse},
            {"source language in another case", [](json& j) { j["from"] = "EN"; }, invalidResponse},
            {"another target language", [](json& j) { j["to"] = "ja"; }, invalidResponse},
            {"text missing", [](json& j) { j.erase("text"); }, undecodable},
            {"to null", [](json& j) { j["to"] = nullptr; }, undecodable},
            {"from a number", [](json& j) { j["from"] = 1; }, undecodable},
        },
        [](const json& reply) { return decodeTranslation(reply, kRequest); });
}

} // namespace
} // namespace velmora

/*
 * Checks how JSON text is parsed, read field by field under strict types, and encoded again. The
 * decoding tests share one path: parseJson turns the text into a JSON value, decodeSample wraps it
 * in JsonFields and fills a Sample, and a failure at either stage surfaces as JsonDecodeError. The
 * JsonObject tests go the other way and compare the encoded text byte for byte.
 */
#include "support/JsonFields.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Required members have plain types and the others are optionals, so a key that was left out shows
// as nullopt instead of a default value.
struct Sample {
    std::string id;
    std::optional<std::string> text;
    std::int64_t updatedAt = 0;
    std::optional<bool> deleted;
    std::optional<std::int64_t> count;
};

Sample decodeSample(const nlohmann::json& json)
{
    const JsonFields fields{json, "Sample"};
    return Sample{
        .id = fields.string("id"),
        .text = fields.optionalString("text"),
        .updatedAt = fields.int64("updatedAt"),
        .deleted = fields.optionalBoolean("deleted"),
        .count = fields.optionalInt64("count"),
    };
}

TEST(JsonFieldsTest, ReadsRequiredAndOptionalMembersIgnoringUnknownKeys)
{
    const auto sample = decodeSample(
        parseJson(R"({"id":"w1","updatedAt":-5,"text":null,"extra":[1,{"a":2}],"count":9223372036854775807})"));
    EXPECT_EQ(sample.id, "w1");
    EXPECT_EQ(sample.updatedAt, -5);
    EXPECT_EQ(sample.text, std::nullopt); // null counts as absent for an optional
    EXPECT_EQ(sample.deleted, std::nullopt);
    EXPECT_EQ(sample.count, INT64_MAX);
}

TEST(JsonFieldsTest, RejectsWhatIsNotStrictlyTyped)
{
    // Syntax faults and field faults must end in the same exception type. For integers the written
    // form decides, not the value: 1.0 and 1e3 are whole numbers and are still refused.
    // 9223372036854775808 is INT64_MAX plus one, the smallest positive value that no longer fits.
    const struct {
        const char* why;
        const char* json;
    } cases[] = {
        {"not JSON", R"({"id":"w1")"},
        {"trailing garbage", R"({"id":"w1","updatedAt":1} x)"},
        {"not an object", R"(["id"])"},
        {"id missing", R"({"updatedAt":1})"},
        {"id null", R"({"id":null,"updatedAt":1})"},
        {"id a number", R"({"id":7,"updatedAt":1})"},
        {"time with a fraction", R"({"id":"w1","updatedAt":1.5})"},
        {"time written as a float", R"({"id":"w1","updatedAt":1.0})"},
        {"time with an exponent", R"({"id":"w1","updatedAt":1e3})"},
        {"time beyond 64 bits", R"({"id":"w1","updatedAt":9223372036854775808})"},
        {"time far beyond 64 bits", R"({"id":"w1","updatedAt":123456789012345678901234567890})"},
        {"time as a string", R"({"id":"w1","updatedAt":"1"})"},
        {"time as a boolean", R"({"id":"w1","updatedAt":true})"},
        {"optional of the wrong type", R"({"id":"w1","updatedAt":1,"deleted":"yes"})"},
        {"optional integer with a fraction", R"({"id":"w1","updatedAt":1,"count":2.5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(decodeSample(parseJson(c.json)), JsonDecodeError);
    }
}

TEST(JsonFieldsTest, ErrorsNameTheRecordAndKey)
{
    try {
        decodeSample(parseJson(R"({"id":"w1","updatedAt":"x"})"));
        FAIL() << "expected an error";
    } catch (const JsonDecodeError& error) {
        // The record name passed to JsonFields comes back in the message, joined to the key by a
        // dot.
        EXPECT_NE(std::string{error.what()}.find("Sample.updatedAt"), std::string::npos) << error.what();
    }
}

TEST(JsonFieldsTest, DepthLimitRefusesDeepNestingButNotBracketsInStrings)
{
    // A hundred nested arrays are well-formed JSON, so only their depth can make this fail. 64
    // levels must still pass.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    EXPECT_THROW(parseJson(deep), JsonDecodeError);
    EXPECT_NO_THROW(parseJson(std::string(64, '[') + std::string(64, ']')));
    // The string value holds 200 brackets, an escaped quote and one more bracket. A depth count
    // that looked inside strings, or took the escaped quote for the end of the string, would go
    // wrong here.
    EXPECT_NO_THROW(parseJson(R"({"text":")" + std::string(200, '[') + R"(\"["})"));
}

TEST(JsonFieldsTest, StringArraysAreReadStrictly)
{
    const auto json = parseJson(R"({"words":["a","b"],"mixed":["a",1]})");
    const JsonFields fields{json, "List"};
    EXPECT_EQ(fields.stringArray("words"), (std::vector<std::string>{"a", "b"}));
    // One element of the wrong type fails the whole array; the good elements are not returned on
    // their own.
    EXPECT_THROW((void)fields.stringArray("mixed"), JsonDecodeError);
}

TEST(JsonObjectTest, LeavesAbsentOptionalsOutAndEncodesCompactly)
{
    const std::optional<std::string> absent;
    const std::optional<std::string> present{"zh"};
    // The keys are set as taskId, then mode, but come out sorted, and the expected text relies on
    // that. The absent language is left out, not written as null.
    const auto text
        = JsonObject{}.set("taskId", "T1").setOptional("language", absent).setOptional("mode", present).encode();
    EXPECT_EQ(text, R"({"mode":"zh","taskId":"T1"})");
}

TEST(JsonObjectTest, InvalidUtf8IsReplacedNotThrown)
{
    // The byte FF never occurs in UTF-8. It is encoded as EF BF BD, which is U+FFFD, and the
    // letter before it survives.
    const auto text = JsonObject{}.set("text", std::string{"a\xff"}).encode();
    EXPECT_EQ(text, "{\"text\":\"a\xEF\xBF\xBD\"}");
}

} // namespace
} // namespace velmora

/*
 * Checks how single arguments are read from a page's JSON body. The readers return an empty
 * optional when a value is missing, of the wrong type or out of range, and never convert one type
 * into another. Integer and length rules run as tables of cases, while the other readers and the
 * feedback text are checked directly.
 */
#include "app/bridge/PageArguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::bridge {
namespace {

using nlohmann::json;

// Takes raw JSON text, not a C++ value, so that "2", "2.0" and "\"2\"" reach the reader as an
// integer, a double and a string.
json body(const std::string& valueText)
{
    return json::parse(R"({"action":"x","value":)" + valueText + "}");
}

struct IntCase {
    const char* value; // JSON text as the page's JSON.stringify writes it
    std::optional<std::int64_t> expected;
};

class IntArgument : public ::testing::TestWithParam<IntCase> { };

// The failure output adds the JSON text, because the parsed value alone would not show which
// spelling failed.
TEST_P(IntArgument, AcceptsOnlyWholeNumbersWithin64Bits)
{
    EXPECT_EQ(intArgument(body(GetParam().value), "value"), GetParam().expected) << GetParam().value;
}

// The range is uneven for doubles: -2^63 is exactly INT64_MIN and is accepted, while 2^63 is one
// past INT64_MAX and is not.
INSTANTIATE_TEST_SUITE_P(Values, IntArgument,
    ::testing::Values(IntCase{"0", 0}, IntCase{"-1", -1}, IntCase{"2", 2}, IntCase{"2.0", 2}, IntCase{"-0.0", 0},
        IntCase{"9223372036854775807", INT64_MAX}, IntCase{"-9223372036854775808", INT64_MIN},
        // the unsigned form nlohmann keeps above INT64_MAX
        IntCase{"9223372036854775808", std::nullopt}, IntCase{"18446744073709551615", std::nullopt},
        // 2^63 and beyond as doubles: never cast
        IntCase{"9.223372036854775808e18", std::nullopt}, IntCase{"1e19", std::nullopt},
        IntCase{"-9.3e18", std::nullopt}, IntCase{"1e308", std::nullopt},
        IntCase{"-9.223372036854775808e18", INT64_MIN}, IntCase{"2.5", std::nullopt}, IntCase{"-0.5", std::nullopt},
        IntCase{"1e-7", std::nullopt},
        // other types never stand in
        IntCase{"true", std::nullopt}, IntCase{"false", std::nullopt}, IntCase{"\"2\"", std::nullopt},
        IntCase{"null", std::nullopt}, IntCase{"[2]", std::nullopt}, IntCase{"{}", std::nullopt}));

TEST(Arguments, BoolIsOnlyABoolean)
{
    EXPECT_EQ(boolArgument(body("true"), "value"), true);
    EXPECT_EQ(boolArgument(body("false"), "value"), false);
    for (const char* other : {"1", "0", "\"true\"", "null"})
        EXPECT_EQ(boolArgument(body(other), "value"), std::nullopt) << other;
}

TEST(Arguments, DoubleIsAnyNumberButNotABoolean)
{
    EXPECT_EQ(doubleArgument(body("240.5"), "value"), 240.5);
    EXPECT_EQ(doubleArgument(body("3"), "value"), 3.0);
    // Above INT64_MAX an integer still reads as a double. Both sides round to 2^64, so the exact
    // comparison holds.
    EXPECT_EQ(doubleArgument(body("18446744073709551615"), "value"), 18446744073709551615.0);
    for (const char* other : {"true", "\"1\"", "null"})
        EXPECT_EQ(doubleArgument(body(other), "value"), std::nullopt) << other;
}

// Callers cannot tell an explicit null from an absent key.
TEST(Arguments, MissingAndNullReadTheSame)
{
    const auto message = json::parse(R"({"action":"x","value":null})");
    EXPECT_EQ(stringArgument(message, "value"), std::nullopt);
    EXPECT_EQ(stringArgument(message, "absent"), std::nullopt);
    EXPECT_EQ(intArgument(message, "absent"), std::nullopt);
    // A body that is not an object reads as having no arguments.
    EXPECT_EQ(stringArgument(json::array(), "value"), std::nullopt);
}

struct LengthCase {
    std::string text;
    std::size_t limit;
    bool accepted;
};

class StringLimit : public ::testing::TestWithParam<LengthCase> { };

// The limit counts what a reader sees as one character, not bytes or code points, and a text
// exactly at the limit is accepted.
TEST_P(StringLimit, CountsCharactersAsAReaderSeesThem)
{
    const json message = {{"action", "x"}, {"value", GetParam().text}};
    EXPECT_EQ(stringArgument(message, "value", GetParam().limit).has_value(), GetParam().accepted) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, StringLimit,
    ::testing::Values(LengthCase{"abc", 3, true}, LengthCase{"abcd", 3, false}, LengthCase{"", 0, true},
        // "e" with a combining acute accent is one character
        LengthCase{"e\xCC\x81"
                   "e\xCC\x81"
                   "e\xCC\x81",
            3, true},
        // three Chinese characters: nine bytes
        LengthCase{"\xE5\xA2\xA8\xE5\xB7\x9D\xE9\x9A\x8F", 3, true},
        LengthCase{"\xE5\xA2\xA8\xE5\xB7\x9D\xE9\x9A\x8F", 2, false},
        // a family emoji joined with ZWJ is one character
        LengthCase{"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1, true}));

// The length is measured after trimming and must be from 5 to 500 characters.
TEST(Feedback, TrimsUnicodeWhiteSpaceAndChecksTheLength)
{
    // U+3000 (ideographic space) and line breaks go, inner spaces stay.
    EXPECT_EQ(feedbackDescription("\xE3\x80\x80 \n\thello world\r\n\xE3\x80\x80"), "hello world");
    EXPECT_EQ(feedbackDescription("12345"), "12345");
    // Eight characters as written, but four once trimmed, so it is too short.
    EXPECT_EQ(feedbackDescription("  1234  "), std::nullopt);
    // Six ideographic spaces would meet the minimum if they were counted before trimming.
    EXPECT_EQ(
        feedbackDescription("\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80"), std::nullopt);
    EXPECT_TRUE(feedbackDescription(std::string(500, 'x')));
    EXPECT_EQ(feedbackDescription(std::string(501, 'x')), std::nullopt);
    // 500 characters of three bytes each are within the limit.
    std::string chinese;
    for (int i = 0; i < 500; ++i)
        chinese += "\xE5\xA2\xA8";
    // 1500 bytes in all, so a limit counted in bytes would reject it.
    EXPECT_TRUE(feedbackDescription(chinese));
}

} // namespace
} // namespace velmora::bridge

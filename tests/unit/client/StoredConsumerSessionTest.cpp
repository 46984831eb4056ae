/*
 * Checks the JSON form in which a consumer session is stored, in both directions. A single sample
 * session is encoded, decoded and compared, so the tests depend on the equality operator as much
 * as on the two functions. The last test feeds the decoder malformed texts and expects the same
 * exception type for each of them.
 */
#include "client/StoredConsumerSession.h"

#include <gtest/gtest.h>

#include "support/JsonFields.h"

namespace velmora {
namespace {

StoredConsumerSession sample()
{
    // The expiry needs more than 32 bits and does not end in zeros, so narrowing it or rounding it
    // to whole seconds would show up as a mismatch. The account holds non-ASCII text to cover
    // UTF-8.
    return StoredConsumerSession{
        .endpoint = boost::urls::url{"https://api.example.com"},
        .accountID = "账户-7",
        .token = "tok_ABC-123",
        .expiresAt = 1'893'456'000'123,
    };
}

TEST(StoredConsumerSessionTest, EncodesExactlyTheFourKeysWithTheirTypes)
{
    const auto json = parseJson(encodeStoredConsumerSession(sample()));
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json.at("endpoint"), "https://api.example.com");
    EXPECT_EQ(json.at("accountID"), "账户-7");
    EXPECT_EQ(json.at("token"), "tok_ABC-123");
    // The type is checked separately because get<std::int64_t>() would also convert a
    // floating-point number without complaint.
    EXPECT_TRUE(json.at("expiresAt").is_number_integer());
    EXPECT_EQ(json.at("expiresAt").get<std::int64_t>(), 1'893'456'000'123);
}

TEST(StoredConsumerSessionTest, EncodesCompactly)
{
    const auto text = encodeStoredConsumerSession(sample());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The sample's own values contain no colon followed by a space, so a match could only come
    // from formatting between key and value.
    EXPECT_EQ(text.find(": "), std::string::npos);
}

TEST(StoredConsumerSessionTest, DecodesWhatItEncodesAndAnyKeyOrder)
{
    EXPECT_EQ(decodeStoredConsumerSession(encodeStoredConsumerSession(sample())), sample());
    // Keys are found by name, so order is irrelevant, and the unknown key "extra" is skipped
    // rather than refused.
    const auto reordered = decodeStoredConsumerSession(
        R"({"expiresAt":1893456000123,"token":"tok_ABC-123","accountID":"账户-7","endpoint":"https://api.example.com","extra":true})");
    EXPECT_EQ(reordered, sample());
}

TEST(StoredConsumerSessionTest, EndpointsCompareByTheirText)
{
    auto withSlash = sample();
    withSlash.endpoint = boost::urls::url{"https://api.example.com/"};
    EXPECT_NE(withSlash, sample());
    auto upperHost = sample();
    upperHost.endpoint = boost::urls::url{"https://API.example.com"};
    EXPECT_NE(upperHost, sample());
}

TEST(StoredConsumerSessionTest, RefusesWhatIsNotStrictlyTyped)
{
    // Each object row breaks one member and keeps the others valid, so the named defect is what
    // causes the refusal. 9223372036854775808 is 2^63, one more than a signed 64-bit integer can
    // hold.
    const struct {
        const char* why;
        const char* data;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "endpoint=https://api.example.com"},
        {"an array", R"([])"},
        {"endpoint missing", R"({"accountID":"a","token":"t","expiresAt":1})"},
        {"accountID missing", R"({"endpoint":"https://api.example.com","token":"t","expiresAt":1})"},
        {"token missing", R"({"endpoint":"https://api.example.com","accountID":"a","expiresAt":1})"},
        {"expiresAt missing", R"({"endpoint":"https://api.example.com","accountID":"a","token":"t"})"},
        {"expiresAt as a string",
            R"({"endpoint":"https://api.example.com","accountID":"a","token":"t","expiresAt":"1"})"},
        {"expiresAt with a fraction",
            R"({"endpoint":"https://api.example.com","accountID":"a","token":"t","expiresAt":1.5})"},
        {"expiresAt beyond 64 bits",
            R"({"endpoint":"https://api.example.com","accountID":"a","token":"t","expiresAt":9223372036854775808})"},
        {"token null", R"({"endpoint":"https://api.example.com","accountID":"a","token":null,"expiresAt":1})"},
        {"endpoint not a URL", R"({"endpoint":"not a url","accountID":"a","token":"t","expiresAt":1})"},
        {"endpoint with a space",
            R"({"endpoint":"https://api.example .com","accountID":"a","token":"t","expiresAt":1})"},
        {"endpoint a number", R"({"endpoint":42,"accountID":"a","token":"t","expiresAt":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW((void)decodeStoredConsumerSession(c.data), JsonDecodeError);
    }
}

} // namespace
} // namespace velmora

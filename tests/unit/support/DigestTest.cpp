/*
 * Checks the hash, hex and UUID helpers. Hashes are compared with known digests, hex is written
 * and read back, and random UUIDs go through the same isUuid() whose rules the last table pins
 * down. Bad hex gives nullopt, which keeps it apart from the empty string that empty input decodes
 * to.
 */
#include "support/Digest.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DigestTest, Sha256IsLowerCaseHex)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestTest, HexWrittenAndReadBack)
{
    // The length is needed because the first byte is zero: without it the string would end there
    // and be empty. Bytes from 0x80 up are included since a signed char holds them as negative
    // numbers.
    const std::string bytes{"\x00\x09\x7f\x80\xab\xff", 6};
    EXPECT_EQ(hexEncode(bytes), "00097f80abff");
    EXPECT_EQ(hexEncode(bytes, HexLetters::upper), "00097F80ABFF");
    EXPECT_EQ(hexEncode(std::string_view{}), "");

    // Letter case may be mixed on reading, but a blank, a sign or a 0x prefix is refused, though
    // common number parsers take them.
    const struct {
        const char* digits;
        std::optional<std::string> bytes;
    } cases[] = {
        {"00097f80abff", bytes},
        {"00097F80AbFf", bytes},
        {"", std::string{}},
        {"0", std::nullopt}, // half a byte
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"g0", std::nullopt},
        {" 0", std::nullopt},
        {"0x00", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexDecode(c.digits), c.bytes) << c.digits;
}

TEST(DigestTest, RandomUuidsAreVersion4UpperCaseAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto uuid = randomUuid();
        // ASSERT, because the lines below index positions that exist only in a text of full
        // length.
        ASSERT_TRUE(isUuid(uuid)) << uuid;
        // With hyphens at 8, 13, 18 and 23, position 14 is the version digit and position 19 the
        // variant digit.
        EXPECT_EQ(uuid[14], '4');
        EXPECT_NE(std::string{"89AB"}.find(uuid[19]), std::string::npos) << uuid;
        for (const char c : uuid)
            EXPECT_FALSE(c >= 'a' && c <= 'f') << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(DigestTest, UuidTextCheck)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"123E4567-E89B-42D3-A456-426614174000", true},
        {"123e4567-e89b-42d3-a456-426614174000", true},
        {"123E4567E89B42D3A456426614174000", false},
        {"123E4567-E89B-42D3-A456-42661417400", false},
        {"123E4567-E89B-42D3-A456-4266141740000", false},
        {"G23E4567-E89B-42D3-A456-426614174000", false},
        {"123E4567-E89B-42D3-A456_426614174000", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUuid(c.text), c.valid) << c.text;
}

} // namespace
} // namespace velmora

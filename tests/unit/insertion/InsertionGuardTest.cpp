/*
 * Pins down when the text and selection of a field make a guard, what text a paste into them
 * should give, and when the field still counts as the one captured. Each check starts from make,
 * which gives a guard only for a usable selection; inserting and isUnchanged are then asked of
 * that guard. Two measures meet here: the size limit counts UTF-16 units, while location and
 * length count whole characters, so an emoji weighs two in the first and one in the second.
 */
#include "insertion/InsertionGuard.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(InsertionGuardTest, AcceptsOnlyASelectionInsideATextOfAtMostAMillionUnits)
{
    const std::string million(1'000'000, 'a');
    // One unit but three bytes each in UTF-8, so a limit applied to the byte count would turn this
    // text away.
    std::string han; // a million units in three million bytes
    for (int i = 0; i < 1'000'000; ++i)
        han += "墨";
    // 500,001 of them take 2,000,004 bytes yet 1,000,002 units, so a byte count below three
    // million does not prove that a text fits.
    std::string emoji; // two units in four bytes each
    for (int i = 0; i < 500'001; ++i)
        emoji += "😀";
    const struct {
        const char* why;
        std::string text;
        std::int64_t location;
        // The row with INT64_MAX at location 2 has a sum that does not fit in 64 bits, so the end
        // of a selection cannot be checked by simply adding the two.
        std::int64_t length;
        bool accepted;
    } cases[] = {
        {"exactly a million units", million, 0, 0, true},
        {"a million and one", million + "a", 0, 0, false},
        {"a million units in three million bytes", han, 1'000'000, 0, true},
        {"a million and one units in more than three million bytes", han + "墨", 0, 0, false},
        {"500,001 emoji are 1,000,002 units in fewer than three million bytes", emoji, 0, 0, false},
        {"cursor at the end", "hello", 5, 0, true},
        {"cursor one beyond the end", "hello", 6, 0, false},
        {"selection ending at the end", "hello", 2, 3, true},
        {"selection one unit too long", "hello", 2, 4, false},
        {"negative location", "hello", -1, 0, false},
        {"negative length", "hello", 2, -1, false},
        {"lengths that overflow when added", "hello", 2, INT64_MAX, false},
        {"empty field", "", 0, 0, true},
        {"a cursor after one emoji is at 1", "😀", 1, 0, true},
        {"an emoji counts one character, not two units", "😀", 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto guard = InsertionGuard::make(c.text, c.location, c.length);
        ASSERT_EQ(guard.has_value(), c.accepted);
        if (guard) {
            EXPECT_EQ(guard->original(), c.text);
            EXPECT_EQ(guard->location(), c.location);
            EXPECT_EQ(guard->length(), c.length);
        }
    }
}

TEST(InsertionGuardTest, InsertingReplacesTheSelectionCountedInCharacters)
{
    const struct {
        const char* why;
        const char* text;
        // In "😀ab😀c", location 2 and length 2 skip the emoji and the a, then replace the b and the
        // second emoji, which gives "😀axc". Counted in UTF-16 units the same numbers would hit
        // "ab" instead.
        std::int64_t location;
        std::int64_t length;
        const char* pasted;
        const char* expected;
    } cases[] = {
        {"at the cursor", "你好世界", 2, 0, "，", "你好，世界"},
        {"over a selection", "你好世界", 2, 2, "墨川", "你好墨川"},
        {"at the start", "world", 0, 0, "hello ", "hello world"},
        {"at the end", "hello", 5, 0, "!", "hello!"},
        {"after an emoji", "😀end", 1, 0, "→", "😀→end"},
        {"replacing an emoji", "a😀b", 1, 1, "x", "axb"},
        {"a selection after an emoji", "😀ab😀c", 2, 2, "x", "😀axc"},
        {"an empty paste deletes the selection", "abc", 1, 1, "", "ac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto guard = InsertionGuard::make(c.text, c.location, c.length);
        ASSERT_TRUE(guard);
        EXPECT_EQ(guard->inserting(c.pasted), c.expected);
    }
}

TEST(InsertionGuardTest, UnchangedOnlyWithTheSameTextAndTheSameSelection)
{
    // The cursor stands right after the é. A row below spells that letter as two code points, so
    // comparing bytes would report a change where the reader sees none.
    const auto guard = InsertionGuard::make("Café au lait", 4, 0);
    ASSERT_TRUE(guard);
    const struct {
        const char* why;
        const char* text;
        std::int64_t location;
        std::int64_t length;
        bool unchanged;
    } cases[] = {
        {"as captured", "Café au lait", 4, 0, true},
        {"the same text spelt with a combining accent", "Cafe\u0301 au lait", 4, 0, true},
        {"only the cursor moved", "Café au lait", 5, 0, false},
        {"a selection at the cursor", "Café au lait", 4, 3, false},
        {"the text changed", "Café au lait!", 4, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(guard->isUnchanged(c.text, c.location, c.length), c.unchanged);
    }
}

TEST(InsertionGuardTest, EqualWhenTextAndSelectionAre)
{
    // All of these are valid selections in a three-letter text, so guards are compared here and
    // not two empty results.
    EXPECT_EQ(InsertionGuard::make("abc", 1, 1), InsertionGuard::make("abc", 1, 1));
    EXPECT_NE(InsertionGuard::make("abc", 1, 1), InsertionGuard::make("abc", 1, 0));
    EXPECT_NE(InsertionGuard::make("abc", 1, 1), InsertionGuard::make("abd", 1, 1));
}

} // namespace
} // namespace velmora

/*
 * Checks the clean-up of a typed invite code: blanks and dashes are dropped, full-width forms and
 * lower case become plain upper case, and at most twelve characters may remain. Input that cannot
 * be a code gives nullopt, while input with nothing left in it gives an empty string.
 */
#include "service/InviteCodeInput.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(InviteCodeInputTest, NormalisesWhatCanBeAnInviteCode)
{
    // The length is taken after the dashes are gone: the six joined pairs are 17 characters long,
    // lose five dashes and pass with 12.
    const struct {
        const char* why;
        const char* input;
        const char* expected;
    } cases[] = {
        {"lower case comes back upper case", "ab12cd", "AB12CD"},
        {"blanks at either end and inside", "  AB 12\tCD\n", "AB12CD"},
        {"a CR LF pair", "AB\r\n12", "AB12"},
        {"an ideographic space", "AB\u300012", "AB12"},
        {"hyphen-minus, full-width hyphen and em dash anywhere", "-AB-12－CD—EF-", "AB12CDEF"},
        {"full-width letters and digits", "ａｂ１２ＣＤ", "AB12CD"},
        {"twelve characters", "ABCDEF123456", "ABCDEF123456"},
        {"twelve characters in six pairs joined by dashes", "AB-CD-EF-12-34-56", "ABCDEF123456"},
        {"empty input", "", ""},
        {"only blanks and dashes", " - — － ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(InviteCodeInput::clean(c.input), std::optional<std::string>{c.expected});
    }
}

TEST(InviteCodeInputTest, RefusesWhatCannotBeAnInviteCode)
{
    // A combining mark belongs to the character before it. E passes alone but not with an accent,
    // and a dash with a mark is no longer dropped as a dash, so the whole input is refused.
    const struct {
        const char* why;
        const char* input;
    } cases[] = {
        {"thirteen characters", "ABCDEF1234567"},
        {"thirteen characters among dashes", "AB-CD-EF-12-34-56-7"},
        {"an underscore", "AB_12"},
        {"a full stop", "AB.12"},
        {"a letter with a diacritic", "ABÉ12"},
        {"a letter with a combining mark", "ABE\u030112"},
        {"a dash carrying a combining mark is not a dash", "AB-\u030112"},
        {"a Chinese character", "AB墨12"},
        {"an emoji", "AB😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(InviteCodeInput::clean(c.input), std::nullopt);
    }
}

} // namespace
} // namespace velmora

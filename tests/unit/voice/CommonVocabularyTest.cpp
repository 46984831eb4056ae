/*
 * Pins the rules by which CommonVocabulary::cleaned turns a raw word list into the list that is
 * kept. A list of more than 200 entries is refused whole; otherwise entries are checked for
 * control and format characters, trimmed, measured and compared with the words already kept. The
 * order of these steps shows in the results: the character check has to see the untrimmed text,
 * while length and equality are judged on the trimmed text.
 */
#include "voice/CommonVocabulary.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using Words = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The entries are distinct, so dropping duplicates cannot shrink the list, and the blanks around
// each one show whether it was trimmed.
Words distinctWords(std::size_t count)
{
    Words words;
    for (std::size_t i = 0; i < count; ++i)
        words.push_back(" word" + std::to_string(i) + " ");
    return words;
}

TEST(CommonVocabularyTest, RefusesAListOfMoreThan200EntriesWhole)
{
    EXPECT_THAT(CommonVocabulary::cleaned(distinctWords(201)), IsEmpty()) << "refused, not shortened to 200";
    const auto kept = CommonVocabulary::cleaned(distinctWords(200));
    ASSERT_EQ(kept.size(), 200U);
    EXPECT_EQ(kept.front(), "word0");
    EXPECT_EQ(kept.back(), "word199");
    EXPECT_THAT(CommonVocabulary::cleaned(Words{}), IsEmpty());
}

// The limit is 40 grapheme clusters, not bytes or code points: 40 flags pass although they are 80
// code points and 320 bytes, and 41 are refused. A word that is too long is dropped, not cut, so
// each case ends with one word or none.
TEST(CommonVocabularyTest, LimitsLengthInUserPerceivedCharacters)
{
    const struct {
        const char* why;
        std::string word;
        bool kept;
    } cases[] = {
        {"40 Chinese characters (120 bytes)", repeated("墨", 40), true},
        {"41 Chinese characters", repeated("墨", 41), false},
        {"40 emoji of two UTF-16 units each", repeated("😀", 40), true},
        {"40 flags, each one cluster of four UTF-16 units", repeated("🇨🇳", 40), true},
        {"41 flags", repeated("🇨🇳", 41), false},
        {"40 letters with a combining accent", repeated("e\u0301", 40), true},
        {"41 letters with a combining accent", repeated("e\u0301", 41), false},
        {"40 characters inside blanks", "  " + repeated("a", 40) + "\u3000", true},
        {"blanks only", " \u3000 ", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CommonVocabulary::cleaned(Words{c.word}).size(), c.kept ? 1U : 0U);
    }
}

TEST(CommonVocabularyTest, DropsAnEntryWithAControlOrFormatCharacterAnywhere)
{
    // U+200D, U+FEFF and U+00AD are invisible format characters, so two words that look alike
    // could differ by them. An entry holding one is dropped, not repaired.
    const struct {
        const char* why;
        std::string word;
    } cases[] = {
        {"trailing line feed, although trimming would remove it", "墨川\n"},
        {"leading tab", "\t墨川"},
        {"tab inside", "墨\t川"},
        {"zero-width joiner", "墨\u200D川"},
        {"an emoji joined by zero-width joiners", "👨‍👩‍👧"},
        {"byte-order mark at the end", "墨川\uFEFF"},
        {"C1 control", "墨川\u0085"},
        {"soft hyphen (format)", "Vel\u00ADmora"},
        {"ill-formed UTF-8", "墨\xE5\xA2川"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THAT(CommonVocabulary::cleaned(Words{c.word}), IsEmpty());
    }
    EXPECT_THAT(CommonVocabulary::cleaned(Words{"\u3000墨川 \u00A0"}), ElementsAre("墨川"))
        << "blanks that are no control characters are trimmed, not refused";
}

TEST(CommonVocabularyTest, KeepsTheFirstOfEqualWordsInOrder)
{
    EXPECT_THAT(CommonVocabulary::cleaned(Words{"Kubernetes", "张伟", " Kubernetes ", "kubernetes", "张伟"}),
        ElementsAre("Kubernetes", "张伟", "kubernetes"))
        << "case makes another word; blanks do not";
    // The decomposed spelling has one code point more than the composed one, so a plain byte
    // comparison would keep both.
    EXPECT_THAT(CommonVocabulary::cleaned(Words{"  Zoë", "Zoe\u0308", "Zoë"}), ElementsAre("Zoë"))
        << "a decomposed spelling is the same word";
    EXPECT_THAT(CommonVocabulary::cleaned(Words{"墨川\n", "墨川"}), ElementsAre("墨川"))
        << "a dropped entry does not count as seen";
}

} // namespace
} // namespace velmora

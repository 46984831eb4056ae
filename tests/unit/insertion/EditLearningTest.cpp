/*
 * Checks how one edit of dictated text is turned into a corrected word, or into a stated reason
 * for learning nothing. The text before and after the edit is compared, the changed span is tested
 * against the inserted range and size limits, and what remains is widened to whole tokens. A
 * separate path handles Chinese characters that sound alike, and the last two tests pin the pinyin
 * and near-sound helpers by themselves. EditLearning::reason and EditLearning::learn take the same
 * arguments and must agree.
 */
#include "insertion/EditLearning.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Unicode.h"

namespace velmora {
namespace {

using Words = std::vector<std::string>;

// The dictated text stands in the field after `before`.
struct Field {
    std::string before;
    std::string dictated;
    std::string after;

    [[nodiscard]] std::string text() const { return before + dictated + after; }
    // The range is a start and a length in UTF-16 units, not bytes. For the family emoji case, the
    // emoji's 8 units and a space put the start at 9, and the dictated text has length 13.
    [[nodiscard]] Utf16Range inserted() const { return {utf16Length(before), utf16Length(dictated)}; }
};

// The defaults mean that nothing is learned and that no words are known, so most skipping cases
// can leave both out.
struct Case {
    const char* why;
    Field field;
    std::string current;
    std::string reason;
    std::optional<EditLearning::Learned> learned = {};
    Words known = {};
};

// Asks for the reason and for the learned word with the same input, so a change to one that leaves
// the other behind is noticed.
void check(const Case& c)
{
    SCOPED_TRACE(c.why);
    const auto baseline = c.field.text();
    EXPECT_EQ(EditLearning::reason(baseline, c.current, c.field.inserted(), c.known), c.reason);
    EXPECT_EQ(EditLearning::learn(baseline, c.current, c.field.inserted(), c.known), c.learned);
}

TEST(EditLearningTest, LearnsAWordTheUserCorrected)
{
    // The learned pair holds the corrected form first, then the original. For new york the texts
    // differ from the n to the y, so the changed span covers parts of two tokens and is widened to
    // both. The known words block only a match, so Paris does not matter here.
    const Case cases[] = {
        {"a capital inside a sentence widens to the whole token", {"", "I moved to london last year", ""},
            "I moved to London last year", "learned", EditLearning::Learned{"London", "london"}},
        {"a change across two tokens takes both", {"Note: ", "we fly to new york tomorrow", ""},
            "Note: we fly to New York tomorrow", "learned", EditLearning::Learned{"New York", "new york"}},
        {"positions are UTF-16 units: a family emoji before the text is eight of them",
            {"👨‍👩‍👧 ", "london is big", ""}, "👨‍👩‍👧 London is big", "learned",
            EditLearning::Learned{"London", "london"}},
        {"the known words are other words", {"", "I moved to london last year", ""}, "I moved to London last year",
            "learned", EditLearning::Learned{"London", "london"}, {"Paris", "londres"}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(EditLearningTest, SkipsWhatIsNoReplacedWord)
{
    // The order of the checks shows in the answers: identical texts report text unchanged even
    // with an empty range, while a real edit with an empty range reports bad inserted range. When
    // 谢谢 is doubled, the common start uses up the two old characters, so nothing is left for the
    // common end and the edit counts as a pure insertion.
    const Case cases[] = {
        {"identical texts, whatever the range", {"", "我明天到", ""}, "我明天到", "text unchanged"},
        {"identical texts with an empty range", {"我明天到", "", ""}, "我明天到", "text unchanged"},
        {"canonically equal texts", {"", "un café", ""}, "un cafe\u0301", "text unchanged"},
        {"an empty range, even for a real edit", {"I moved to london", "", ""}, "I moved to London",
            "bad inserted range"},
        {"typing more after the dictated text", {"", "我明天到", ""}, "我明天到了吗",
            "only an insertion or a deletion"},
        {"deleting part of it", {"", "我明天下午到", ""}, "我到", "only an insertion or a deletion"},
        {"repeating the text: the common end does not overlap the common start", {"", "谢谢", ""}, "谢谢谢谢",
            "only an insertion or a deletion"},
        {"replacing more than 20 characters", {"", "the quick brown fox jumps over the lazy dog again and again", ""},
            "the QUICK BROWN FOX JUMPS OVER the lazy dog again and again", "change too large"},
        {"replacing 3 characters of a dictated text of 5", {"", "王方来了吗", ""}, "汪芳去了吗", "change too large"},
        {"a change before the dictated text", {"张总：", "王方来了", ""}, "章总：王方来了",
            "change outside the written text"},
        {"a change reaching past its end", {"", "王方来了", "。谢谢"}, "王方来吧！谢谢",
            "change outside the written text"},
        {"an English word replaced by a one-letter word", {"", "I moved to london last year", ""},
            "I moved to X last year", "no word found"},
        {"a number is no word", {"", "I paid 100 dollars", ""}, "I paid 200 dollars", "not word-like"},
        {"a line break inside the corrected span", {"", "I said foo\nbar today", ""}, "I said fox\nbax today",
            "not word-like"},
        {"bytes of the field that are not UTF-8 inside the corrected word", {"", "I moved to london last year", ""},
            "I moved to Lon\xff"
            "don last year",
            "not word-like"},
        {"a word the user already has, in any case", {"", "I moved to london last year", ""},
            "I moved to London last year", "already a common word", std::nullopt, {"Paris", "LONDON"}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(EditLearningTest, ReplacingTwoOfFourDictatedCharactersGoesOn)
{
    const Field field{"", "王方来了", ""};
    // Two of four characters is still within the size limit, while three of five is refused in the
    // table above. Only that reason is excluded, because a later check may still decide against
    // the edit.
    EXPECT_NE(EditLearning::reason(field.text(), "汪芳来了", field.inserted(), {}), "change too large");
}

// In 王方 to 王芳 the changed characters are both read fang, so the neighbour 王 is joined and 王芳 is
// learned. In 发给章伟 the particle 给 is skipped and 伟 after the change is taken. Changing 方 to 明
// alters the reading, so no word is found.
TEST(EditLearningTest, ASoundAlikeCharacterTakesAWholeNeighbouringToken)
{
    // ICU cuts these names into single-character tokens, so only the sound-alike rule can
    // find a word of two characters.
    const Case cases[] = {
        {"the neighbour before the change", {"", "我今天和王方一起去公园", ""}, "我今天和王芳一起去公园", "learned",
            EditLearning::Learned{"王芳", "王方"}},
        {"a particle before the change is passed over for the neighbour after it", {"", "请把文件发给章伟", ""},
            "请把文件发给张伟", "learned", EditLearning::Learned{"张伟", "章伟"}},
        {"a two-character token after the change when the one before it is all particles", {"", "我们在北京见面", ""},
            "我们再北京见面", "learned", EditLearning::Learned{"再北京", "在北京"}},
        {"different readings are no sound-alike", {"", "我今天和王方一起去公园", ""}, "我今天和王明一起去公园",
            "no word found"},
        {"only particles and punctuation around the change", {"", "你在吗？", ""}, "你再吗？", "no word found"},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(EditLearningTest, ReadsChineseAsPlainPinyin)
{
    // The result is plain lowercase letters without tones or separators. The vowel of 绿 is written
    // as u, and 重 in 重庆 must take the reading that fits the word, chong.
    const struct {
        const char* text;
        const char* pinyin;
    } cases[] = {
        {"王芳", "wangfang"},
        {"绿", "lu"},
        {"重庆", "chongqing"},
        {"张伟", "zhangwei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EditLearning::pinyin(c.text), c.pinyin);
    }
}

TEST(EditLearningTest, NearSoundAllowsOneLetterButNotALostH)
{
    // One added, missing or changed letter can pass, but fang and fnag differ in two places and
    // fang and fa by two letters. Dropping the h of zh, ch or sh is refused although it is one
    // letter, and zhang and zang are refused in both orders. The pair hha and ha passes because
    // that h does not follow z, c or s. One letter is not always enough, as li and ni show.
    const struct {
        const char* a;
        const char* b;
        bool near;
    } cases[] = {
        {"zhang", "zhang", true},
        {"zhang", "zang", false},
        {"zang", "zhang", false},
        {"shi", "si", false},
        {"chi", "ci", false},
        {"zhang", "zhan", true},
        {"xian", "xiang", true},
        {"xiang", "xian", true},
        {"fang", "feng", true},
        {"li", "ni", false},
        {"fang", "fanga", true},
        {"fang", "fa", false},
        {"fang", "fong", true},
        {"wangfang", "wangfeng", true},
        {"fang", "fnag", false},
        {"", "", true},
        {"", "a", false},
        {"hha", "ha", true},
    };
    for (const auto& c : cases) {
        // The trace names both strings, since neither alone identifies the row.
        SCOPED_TRACE(::testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(EditLearning::nearSound(c.a, c.b), c.near);
    }
}

} // namespace
} // namespace velmora

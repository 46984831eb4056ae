/*
 * Pins the exact Chinese text shown for translation, dictionary and vocabulary notices. Each table
 * pairs a notice value with its full expected string, so any change of wording or punctuation
 * fails here and has to be made in both places.
 */
#include "app/bridge/ModelText.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::ApprovedInterface {
namespace {

// Shared by the translation and dictionary cases, which must give the same offline text.
constexpr const char* kOffline = "没有连接网络。请连上 Wi-Fi 或其他网络后再试。";

// The kind decides the text. A source given with none or offline does not appear in it;
// nothingFound does quote its query.
TEST(ModelText, TranslateAndDictionaryNotices)
{
    using T = TranslateNotice::Kind;
    using D = DictionaryNotice::Kind;
    struct Case {
        std::string shown;
        std::string expected;
    };
    const Case cases[] = {
        {translateNoticeText({.kind = T::none, .source = "河岸"}), ""},
        {translateNoticeText({.kind = T::offline, .source = "河岸"}), kOffline},
        {translateNoticeText({.kind = T::failed}), "翻译没有完成，请稍后再试。"},
        {dictionaryNoticeText({}), ""},
        {dictionaryNoticeText({.kind = D::offline}), kOffline},
        {dictionaryNoticeText({.kind = D::failed}), "查询没有完成，请稍后再试。"},
        {dictionaryNoticeText({.kind = D::nothingFound, .query = "qwzx"}),
            "没有查到「qwzx」。可以换个说法，或检查拼写。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, c.expected);
}

// Some kinds insert the word, and copied inserts its count, here 12. A removed message without a
// word still keeps its colon and simply ends there.
TEST(ModelText, VocabularyMessages)
{
    using K = VocabularyMessage::Kind;
    struct Case {
        VocabularyMessage message;
        const char* expected;
    };
    const Case cases[] = {
        {{.kind = K::added, .word = "ship"}, "已加入生词库：ship"},
        {{.kind = K::contextAdded, .word = "ship"}, "已为 ship 添加一条新语境"},
        {{.kind = K::alreadySaved, .word = "ship"}, "ship 已经在生词库里"},
        {{.kind = K::full}, "生词库已满（500 个），请先移出一些词。"},
        {{.kind = K::notSaved}, "没能保存，请再试一次。"},
        {{.kind = K::mastered}, "已标记为已掌握"},
        {{.kind = K::unmastered}, "已移回生词"},
        {{.kind = K::removed, .word = "ship"}, "已移出生词库：ship"},
        {{.kind = K::removed}, "已移出生词库："},
        {{.kind = K::copied, .count = 12}, "已复制 12 个词，可以粘贴到备忘录或表格里"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vocabularyMessageText(c.message), c.expected) << c.expected;
}

} // namespace
} // namespace velmora::ApprovedInterface

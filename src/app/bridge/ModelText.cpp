/*
 * Picks the Chinese sentence for a notice or message by its kind, filling in the word, query,
 * count or limit where the sentence needs one. The switches have no default case, so a compiler
 * can warn about an enumerator left out; the return after each switch gives an empty string for a
 * value that matches no case.
 */
#include "app/bridge/ModelText.h"

#include <string_view>

namespace velmora::ApprovedInterface {

namespace {

// Shared by the translation and dictionary notices, so both say the same when offline.
constexpr std::string_view kOfflineNotice = "没有连接网络。请连上 Wi-Fi 或其他网络后再试。";

} // namespace

std::string translateNoticeText(const TranslateNotice& notice)
{
    switch (notice.kind) {
    case TranslateNotice::Kind::none:
        return {};
    case TranslateNotice::Kind::offline:
        return std::string{kOfflineNotice};
    case TranslateNotice::Kind::failed:
        return "翻译没有完成，请稍后再试。";
    }
    return {};
}

std::string dictionaryNoticeText(const DictionaryNotice& notice)
{
    switch (notice.kind) {
    case DictionaryNotice::Kind::none:
        return {};
    case DictionaryNotice::Kind::offline:
        return std::string{kOfflineNotice};
    case DictionaryNotice::Kind::failed:
        return "查询没有完成，请稍后再试。";
    case DictionaryNotice::Kind::nothingFound:
        return "没有查到「" + notice.query + "」。可以换个说法，或检查拼写。";
    }
    return {};
}

std::string vocabularyMessageText(const VocabularyMessage& message)
{
    using Kind = VocabularyMessage::Kind;
    switch (message.kind) {
    case Kind::added:
        return "已加入生词库：" + message.word;
    case Kind::contextAdded:
        return "已为 " + message.word + " 添加一条新语境";
    case Kind::alreadySaved:
        return message.word + " 已经在生词库里";
    case Kind::full:
        // The number comes from the constant, so the sentence follows a change of the limit.
        return "生词库已满（" + std::to_string(VocabularyBook::kMaxEntries) + " 个），请先移出一些词。";
    case Kind::notSaved:
        return "没能保存，请再试一次。";
    case Kind::mastered:
        return "已标记为已掌握";
    case Kind::unmastered:
        return "已移回生词";
    case Kind::removed:
        return "已移出生词库：" + message.word;
    case Kind::copied:
        return "已复制 " + std::to_string(message.count) + " 个词，可以粘贴到备忘录或表格里";
    }
    return {};
}

} // namespace velmora::ApprovedInterface

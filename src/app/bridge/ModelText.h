#pragma once

#include <string>

#include "app/model/DictionarySearch.h"
#include "app/model/Vocabulary.h"

namespace velmora::ApprovedInterface {

// The user's text of the model's notices and messages, as the page shows them.
[[nodiscard]] std::string translateNoticeText(const TranslateNotice& notice);
[[nodiscard]] std::string dictionaryNoticeText(const DictionaryNotice& notice);
[[nodiscard]] std::string vocabularyMessageText(const VocabularyMessage& message);

} // namespace velmora::ApprovedInterface

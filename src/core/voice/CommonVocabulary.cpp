#include "voice/CommonVocabulary.h"

#include <unordered_set>

#include "support/Unicode.h"

namespace velmora {

std::vector<std::string> CommonVocabulary::cleaned(std::span<const std::string> words)
{
    if (words.size() > kMaxEntries)
        return {};
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen; // NFC forms, so equivalent spellings meet
    for (const auto& word : words) {
        if (!isValidUtf8(word) || anyCodePoint(std::string_view{word}, isControlCharacter))
            continue;
        auto trimmed = trimWhiteSpace(word);
        if (trimmed.empty())
            continue;
        // A cluster is at least one UTF-16 unit, so only longer texts need counting.
        if (utf16Length(trimmed) > kMaxCharacters && graphemeCount(trimmed) > kMaxCharacters)
            continue;
        if (!seen.insert(nfcNormalized(trimmed)).second)
            continue;
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

} // namespace velmora

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lookup/WireWord.h"

namespace velmora {

inline constexpr std::size_t kMaxMergedWords = 400;

// {"words":[...]}: the body of the word-list merge (PUT "v1/words"), the list exactly as
// given, empty or not.
[[nodiscard]] nlohmann::json encodeWordMerge(const std::vector<WireWord>& words);

// The reply of mergeWords: it decodes as WireWordList, `revision` is not negative and there
// are at most 400 words. The words themselves are the syncer's to judge. Throws
// JsonDecodeError or ServiceCheckError (invalidResponse).
[[nodiscard]] WireWordList decodeWordMerge(const nlohmann::json& json);

} // namespace velmora

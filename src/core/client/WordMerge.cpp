/*
 * Encodes the word list sent for merging and checks the limits of the list that comes back.
 */
#include "client/WordMerge.h"

#include "service/ServiceCheckError.h"
#include "support/JsonFields.h"

namespace velmora {

nlohmann::json encodeWordMerge(const std::vector<WireWord>& words)
{
    auto array = nlohmann::json::array();
    for (const auto& word : words)
        array.push_back(wireWordJson(word));
    return JsonObject{}.set("words", std::move(array)).json();
}

WireWordList decodeWordMerge(const nlohmann::json& json)
{
    auto list = decodeWireWordList(json);
    // Revision 0 is valid; only numbers below it are refused.
    if (list.revision < 0)
        throw ServiceCheckError::invalidResponse("WireWordList: negative revision");
    // Exactly 400 words pass and 401 fail; nothing is truncated.
    if (list.words.size() > kMaxMergedWords)
        throw ServiceCheckError::invalidResponse("WireWordList: more than 400 words");
    return list;
}

} // namespace velmora

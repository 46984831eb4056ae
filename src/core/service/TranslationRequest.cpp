/*
 * Writes the body of a translation request and accepts a reply only if it matches that request.
 * decodeTranslation has to be given the request that was sent, because it compares both language
 * codes with it.
 */
#include "service/TranslationRequest.h"

#include "service/ServiceCheckError.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora {

nlohmann::json encodeTranslationRequest(const TranslationRequest& request)
{
    return JsonObject{}.set("text", request.text).set("from", request.from).set("to", request.to).json();
}

std::string decodeTranslation(const nlohmann::json& json, const TranslationRequest& request)
{
    const JsonFields fields{json, "Translation"};
    auto text = fields.string("text");
    const auto from = fields.string("from");
    const auto to = fields.string("to");
    // Codes are compared as plain text, so a reply with "zh-CN" to a request with "zh" is refused.
    if (from != request.from)
        throw ServiceCheckError::invalidResponse("Translation: from does not echo the request");
    if (to != request.to)
        throw ServiceCheckError::invalidResponse("Translation: to does not echo the request");
    if (text.empty())
        throw ServiceCheckError::invalidResponse("Translation: text empty");
    // The limit is in graphemes, not bytes: 20000 pass and 20001 are refused.
    if (graphemeCount(text) > kMaxTranslationCharacters)
        throw ServiceCheckError::invalidResponse("Translation: text too long");
    return text;
}

} // namespace velmora

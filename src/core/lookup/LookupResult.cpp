/*
 * Converts a word's explanation between JSON and LookupResult. Decoding lets the phonetic and
 * basic meaning be absent and requires the other three fields.
 */
#include "lookup/LookupResult.h"

#include "support/JsonFields.h"

namespace velmora {

LookupResult decodeLookupResult(const nlohmann::json& json)
{
    const JsonFields fields{json, "LookupResult"};
    return LookupResult{
        .word = fields.string("word"),
        .phonetic = fields.optionalString("phonetic"),
        .basicMeaning = fields.optionalString("basicMeaning"),
        .meaning = fields.string("meaning"),
        .translation = fields.string("translation"),
    };
}

nlohmann::json lookupResultJson(const LookupResult& result)
{
    // The field names must match those read by decodeLookupResult(), or the written JSON could not
    // be decoded again.
    return JsonObject{}
        .set("word", result.word)
        .setOptional("phonetic", result.phonetic)
        .setOptional("basicMeaning", result.basicMeaning)
        .set("meaning", result.meaning)
        .set("translation", result.translation)
        .json();
}

} // namespace velmora

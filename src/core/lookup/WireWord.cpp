#include "lookup/WireWord.h"

#include "support/JsonFields.h"

namespace velmora {

WireWord decodeWireWord(const nlohmann::json& json)
{
    const JsonFields fields{json, "WireWord"};
    return WireWord{
        .id = fields.string("id"),
        .text = fields.optionalString("text"),
        .kind = fields.optionalString("kind"),
        .updatedAt = fields.int64("updatedAt"),
        .deleted = fields.optionalBoolean("deleted"),
    };
}

WireWordList decodeWireWordList(const nlohmann::json& json)
{
    const JsonFields fields{json, "WireWordList"};
    WireWordList list{.revision = fields.int64("revision")};
    const auto& words = fields.array("words");
    list.words.reserve(words.size());
    for (const auto& word : words)
        list.words.push_back(decodeWireWord(word));
    return list;
}

nlohmann::json wireWordJson(const WireWord& word)
{
    return JsonObject{}
        .set("id", word.id)
        .setOptional("text", word.text)
        .setOptional("kind", word.kind)
        .set("updatedAt", word.updatedAt)
        .setOptional("deleted", word.deleted)
        .json();
}

} // namespace velmora

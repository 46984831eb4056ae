/*
 * Builds the body of a dictionary search and turns the reply into items. The reply is handled in
 * two passes: everything is decoded first, then the echoed query, the item count and the limits of
 * each item are checked in that order. A field of the wrong type is therefore reported as a
 * decoding error even when the echo is wrong too. Items are returned only once all checks have
 * passed, so a caller never gets part of a reply.
 */
#include "service/DictionaryItem.h"

#include "service/ServiceCheckError.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

void checkDictionaryItem(const DictionaryItem& item)
{
    const auto refuse
        = [](const char* what) { return ServiceCheckError::invalidResponse(std::string{"DictionaryItem: "} + what); };
    if (item.word.empty())
        throw refuse("word empty");
    // Lengths are counted in graphemes, not bytes: a word of 60 common Chinese characters passes,
    // although it takes 180 bytes in UTF-8.
    if (graphemeCount(item.word) > 60)
        throw refuse("word too long");
    if (item.meaning.empty())
        throw refuse("meaning empty");
    if (graphemeCount(item.meaning) > 200)
        throw refuse("meaning too long");
    if (graphemeCount(item.phonetic) > 100)
        throw refuse("phonetic too long");
    if (graphemeCount(item.sentence) > 300)
        throw refuse("sentence too long");
    if (graphemeCount(item.translation) > 300)
        throw refuse("translation too long");
}

} // namespace

DictionaryItem decodeDictionaryItem(const nlohmann::json& json)
{
    const JsonFields fields{json, "DictionaryItem"};
    return DictionaryItem{
        .word = fields.string("word"),
        .phonetic = fields.string("phonetic"),
        .meaning = fields.string("meaning"),
        .sentence = fields.string("sentence"),
        .translation = fields.string("translation"),
    };
}

nlohmann::json encodeDictionaryQuery(std::string_view query)
{
    return JsonObject{}.set("query", std::string{query}).json();
}

std::vector<DictionaryItem> decodeDictionaryReply(const nlohmann::json& json, std::string_view query)
{
    const JsonFields fields{json, "DictionaryReply"};
    const auto echoed = fields.string("query");
    std::vector<DictionaryItem> items;
    for (const auto& item : fields.array("items"))
        items.push_back(decodeDictionaryItem(item));
    // The comparison is exact, so a reply that echoes "cat" for the query "Cat" is refused.
    if (echoed != query)
        throw ServiceCheckError::invalidResponse("DictionaryReply: query does not echo the request");
    // Three items pass and four are refused. The message spells out the limit, so it has to change
    // together with kMaxDictionaryItems.
    if (items.size() > kMaxDictionaryItems)
        throw ServiceCheckError::invalidResponse("DictionaryReply: more than 3 items");
    for (const auto& item : items)
        checkDictionaryItem(item);
    return items;
}

} // namespace velmora

/*
 * Decodes reset cards, singly or as a list, and builds the body that spends one. A list goes item
 * by item through the single-card decoder, which sends each history entry through the event
 * decoder and its optional before and after amounts. Exceptions pass straight through, so no
 * partly filled card or list is returned.
 */
#include "service/ConsumerCard.h"

#include "support/JsonFields.h"

namespace velmora {

namespace {

std::optional<ConsumerCard::Units> decodeUnits(const JsonFields& event, std::string_view key)
{
    // A missing pair becomes nullopt, not zeros; a present one must hold both numbers.
    const auto* json = event.optionalObject(key);
    if (!json)
        return std::nullopt;
    const JsonFields fields{*json, "ConsumerCard.Units"};
    return ConsumerCard::Units{.voice = fields.int64("voice"), .lookup = fields.int64("lookup")};
}

ConsumerCard::Event decodeEvent(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerCard.Event"};
    return ConsumerCard::Event{
        .kind = fields.string("kind"),
        .at = fields.int64("at"),
        .before = decodeUnits(fields, "before"),
        .after = decodeUnits(fields, "after"),
    };
}

} // namespace

ConsumerCard decodeConsumerCard(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerCard"};
    ConsumerCard card{
        .id = fields.string("id"),
        .source = fields.string("source"),
        .issuedAt = fields.int64("issuedAt"),
        .expiresAt = fields.int64("expiresAt"),
        .state = fields.string("state"),
        .usedAt = fields.optionalInt64("usedAt"),
        .reason = fields.string("reason"),
        .invitee = fields.optionalString("invitee"),
    };
    // The history is filled after the other fields because its entries are decoded one by one. An
    // empty array leaves it empty.
    for (const auto& event : fields.array("history"))
        card.history.push_back(decodeEvent(event));
    return card;
}

std::vector<ConsumerCard> decodeCardList(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerCardList"};
    std::vector<ConsumerCard> cards;
    for (const auto& card : fields.array("items"))
        cards.push_back(decodeConsumerCard(card));
    return cards;
}

nlohmann::json encodeResetCardUse(std::string_view requestId)
{
    return JsonObject{}.set("requestId", std::string{requestId}).json();
}

} // namespace velmora

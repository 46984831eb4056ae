/*
 * Turns the service's JSON replies into deliveries and receipts, and decides whether a receipt
 * counts as a charge. Decoding does not judge the values; the coordinator does that afterwards.
 */
#include "lookup/LookupDelivery.h"

#include "support/JsonFields.h"

namespace velmora {

LookupDelivery decodeLookupDelivery(const nlohmann::json& json)
{
    const JsonFields fields{json, "LookupDelivery"};
    return LookupDelivery{
        .taskId = fields.string("taskId"),
        .attempt = fields.int64("attempt"),
        .deliveryId = fields.string("deliveryId"),
        .result = decodeLookupResult(fields.object("result")),
        .policyVersion = fields.string("policyVersion"),
    };
}

LookupReceipt decodeLookupReceipt(const nlohmann::json& json)
{
    const JsonFields fields{json, "LookupReceipt"};
    return LookupReceipt{
        .taskId = fields.string("taskId"),
        .outcome = fields.string("outcome"),
        .chargedUnits = fields.int64("chargedUnits"),
    };
}

bool isCountingLookupReceipt(const LookupReceipt& receipt, std::string_view taskId) noexcept
{
    // For task "a", a "delivered" receipt with 0 or 2 units fails, as does one for task "b".
    return receipt.taskId == taskId && receipt.outcome == "delivered" && receipt.chargedUnits == 1;
}

} // namespace velmora

/*
 * Builds a VoiceReceipt from JSON through strict field reads; the first missing or mistyped
 * required member throws, so no half-filled receipt is returned.
 */
#include "service/VoiceReceipt.h"

#include "support/JsonFields.h"

namespace velmora {

VoiceReceipt decodeVoiceReceipt(const nlohmann::json& json)
{
    const JsonFields fields{json, "VoiceReceipt"};
    return VoiceReceipt{
        .taskId = fields.string("taskId"),
        .outcome = fields.string("outcome"),
        .chargedUnits = fields.int64("chargedUnits"),
        .rawUnits = fields.int64("rawUnits"),
        .attempt = fields.optionalInt64("attempt"),
    };
}

} // namespace velmora

/*
 * Decodes the status of a voice task, passing a receipt, if there is one, to its own decoder; the
 * state stays plain text, so an unfamiliar one still decodes.
 */
#include "service/ConsumerTaskStatus.h"

#include "support/JsonFields.h"

namespace velmora {

ConsumerTaskStatus decodeConsumerTaskStatus(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerTaskStatus"};
    const auto* receipt = fields.optionalObject("receipt");
    return ConsumerTaskStatus{
        .id = fields.string("id"),
        .state = fields.string("state"),
        .attempt = fields.int64("attempt"),
        .receipt = receipt ? std::optional{decodeVoiceReceipt(*receipt)} : std::nullopt,
    };
}

} // namespace velmora

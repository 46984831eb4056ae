/*
 * Decodes signed-in devices, one or a list. The list decoder runs the entries of "items" through
 * the single-device decoder, so one entry that throws fails the whole list, while an empty array
 * gives an empty vector.
 */
#include "service/ConsumerDevice.h"

#include "support/JsonFields.h"

namespace velmora {

ConsumerDevice decodeConsumerDevice(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerDevice"};
    return ConsumerDevice{
        .id = fields.string("id"),
        .name = fields.string("name"),
        .expiresAt = fields.int64("expiresAt"),
        .current = fields.optionalBoolean("current"),
    };
}

std::vector<ConsumerDevice> decodeDeviceList(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerDeviceList"};
    std::vector<ConsumerDevice> devices;
    for (const auto& device : fields.array("items"))
        devices.push_back(decodeConsumerDevice(device));
    return devices;
}

} // namespace velmora

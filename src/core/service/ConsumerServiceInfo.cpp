/*
 * Turns a service-info reply into a typed record, with one private decoder for each nested object
 * and a public function that joins them. Each decoder wraps its object in JsonFields under its own
 * dotted name and reads it field by field. Plain accessors read what the reply has to contain, and
 * the optional ones read what it may leave out. Values such as day counts, versions and download
 * addresses are stored as read, with no range or format check.
 */
#include "service/ConsumerServiceInfo.h"

#include "support/JsonFields.h"

namespace velmora {

namespace {

ConsumerServiceInfo::Capabilities decodeCapabilities(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerServiceInfo.Capabilities"};
    // Two flags are required and three are optional. A missing optional flag stays empty instead
    // of becoming false, so a record without demoLogin does not compare equal to one where it is
    // false.
    return ConsumerServiceInfo::Capabilities{
        .smsLogin = fields.boolean("smsLogin"),
        .registration = fields.boolean("registration"),
        .demoLogin = fields.optionalBoolean("demoLogin"),
        .translate = fields.optionalBoolean("translate"),
        .dictionary = fields.optionalBoolean("dictionary"),
    };
}

ConsumerServiceInfo::LatestClient decodeLatestClient(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerServiceInfo.LatestClient"};
    return ConsumerServiceInfo::LatestClient{
        .version = fields.string("version"),
        .build = fields.int64("build"),
        .downloadUrl = fields.string("downloadUrl"),
        .sha256 = fields.optionalString("sha256"),
    };
}

ConsumerServiceInfo::Program decodeProgram(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerServiceInfo.Program"};
    return ConsumerServiceInfo::Program{
        .trialDays = fields.int64("trialDays"),
        .referralBonusDays = fields.int64("referralBonusDays"),
    };
}

} // namespace

ConsumerServiceInfo decodeConsumerServiceInfo(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerServiceInfo"};
    // These pointers are null when the block is absent, which leaves the matching member empty.
    // Inside a block that is present the plain fields are required again, so a program needs both
    // of its day counts.
    const auto* latestClient = fields.optionalObject("latestClient");
    const auto* program = fields.optionalObject("program");
    return ConsumerServiceInfo{
        .capabilities = decodeCapabilities(fields.object("capabilities")),
        .latestClient = latestClient ? std::optional{decodeLatestClient(*latestClient)} : std::nullopt,
        .program = program ? std::optional{decodeProgram(*program)} : std::nullopt,
    };
}

} // namespace velmora

/*
 * Turns the account reply into plain structs, with one decoder for each larger JSON object. The
 * decoder at the end hands the nested objects to the helpers above it, and each helper reads
 * through a JsonFields labelled with its record's name. Account and quota are required, while
 * trial, cards and referral may be absent. Nothing is caught here, so a failure in a nested
 * record, an optional one included, abandons the whole snapshot.
 */
#include "service/ConsumerAccountSnapshot.h"

#include "support/JsonFields.h"

namespace velmora {

namespace {

// The return type follows from what decode returns, so one template serves the trial, cards and
// referral records. fields.json() stands inside decltype and is not evaluated there; it only
// supplies an argument of the right type.
template <typename Decode>
auto decodeOptional(const JsonFields& fields, std::string_view key, Decode decode)
    -> std::optional<decltype(decode(fields.json()))>
{
    // A null pointer means there is no object to decode. A present object that decode rejects
    // still throws, so a malformed trial is not mistaken for an absent one.
    if (const auto* json = fields.optionalObject(key))
        return decode(*json);
    return std::nullopt;
}

ConsumerAccount decodeAccount(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerAccount"};
    return ConsumerAccount{
        .id = fields.string("id"),
        .phoneMask = fields.string("phoneMask"),
        .registeredAt = fields.int64("registeredAt"),
        .status = fields.string("status"),
    };
}

ConsumerQuota::Feature decodeFeature(const nlohmann::json& json)
{
    // Voice and lookup are both decoded under this label, so the label alone does not tell them
    // apart.
    const JsonFields fields{json, "ConsumerQuota.Feature"};
    return ConsumerQuota::Feature{
        .availableUnits = fields.int64("availableUnits"),
        .freeUnits = fields.int64("freeUnits"),
        .chargedDuringCycle = fields.int64("chargedDuringCycle"),
        .settledUnits = fields.optionalInt64("settledUnits"),
        .unlimited = fields.optionalBoolean("unlimited"),
    };
}

ConsumerQuota decodeQuota(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerQuota"};
    // The cycle holds a single field, so it is read in place through its own reader instead of a
    // separate decoder.
    const JsonFields cycle{fields.object("cycle"), "ConsumerQuota.Cycle"};
    return ConsumerQuota{
        .phase = fields.optionalString("phase"),
        .trialEndsAt = fields.optionalInt64("trialEndsAt"),
        .cycle = {.expiresAt = cycle.int64("expiresAt")},
        .voice = decodeFeature(fields.object("voice")),
        .lookup = decodeFeature(fields.object("lookup")),
    };
}

ConsumerTrial decodeTrial(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerTrial"};
    return ConsumerTrial{
        .endsAt = fields.optionalInt64("endsAt"),
        .active = fields.boolean("active"),
        .inviteBonusDays = fields.int64("inviteBonusDays"),
    };
}

ConsumerCardSummary decodeCardSummary(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerCardSummary"};
    return ConsumerCardSummary{
        .unused = fields.int64("unused"),
        .nextExpiresAt = fields.optionalInt64("nextExpiresAt"),
    };
}

ConsumerReferral decodeReferral(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerReferral"};
    return ConsumerReferral{
        .code = fields.string("code"),
        .invited = fields.int64("invited"),
        .rewarded = fields.int64("rewarded"),
        .pending = fields.int64("pending"),
        .capped = fields.int64("capped"),
        .inviteBonusDays = fields.int64("inviteBonusDays"),
    };
}

} // namespace

ConsumerAccountSnapshot decodeConsumerAccountSnapshot(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerAccountSnapshot"};
    return ConsumerAccountSnapshot{
        .account = decodeAccount(fields.object("account")),
        .quota = decodeQuota(fields.object("quota")),
        .trial = decodeOptional(fields, "trial", decodeTrial),
        .cards = decodeOptional(fields, "cards", decodeCardSummary),
        .referral = decodeOptional(fields, "referral", decodeReferral),
    };
}

} // namespace velmora

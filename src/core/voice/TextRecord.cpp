/*
 * Converts text records to and from JSON, with each kind's spelling defined once in `rawValue` and
 * parsed by comparing against it. Encoding leaves out absent optionals and tolerates broken text.
 * Decoding checks the id and kind and throws rather than substituting a value.
 */
#include "voice/TextRecord.h"

#include <nlohmann/json.hpp>

#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora {

std::optional<TextRecordKind> textRecordKindFromRawValue(std::string_view raw) noexcept
{
    // A new kind must join this list as well as `rawValue`; otherwise it would encode but fail to
    // decode.
    for (const auto kind : {TextRecordKind::voice, TextRecordKind::lookup}) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

std::string_view rawValue(TextRecordKind kind) noexcept
{
    switch (kind) {
    case TextRecordKind::voice:
        return "voice";
    case TextRecordKind::lookup:
        return "lookup";
    }
    return "voice";
}

std::string encodeTextRecord(const TextRecord& record)
{
    // ordered_json keeps the keys in the order they are written, the record's field order.
    nlohmann::ordered_json json;
    json["id"] = record.id;
    json["createdAt"] = record.createdAt;
    json["original"] = record.original;
    json["result"] = record.result;
    if (record.kind)
        json["kind"] = std::string{rawValue(*record.kind)};
    if (record.seconds)
        json["seconds"] = *record.seconds;
    if (record.insertionStatus)
        json["insertionStatus"] = *record.insertionStatus;
    // Indent -1 gives one compact line, non-ASCII text stays UTF-8, and `replace` writes U+FFFD
    // for invalid bytes where the default handler would throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TextRecord decodeTextRecord(const nlohmann::json& json)
{
    const JsonFields fields{json, "TextRecord"};
    const auto id = fields.string("id");
    if (!isUuid(id))
        throw fields.error("id", "not a UUID");
    std::optional<TextRecordKind> kind;
    // An absent kind stays empty, but an unknown one such as "Voice" throws, so it is not mistaken
    // for a missing kind.
    if (const auto raw = fields.optionalString("kind")) {
        kind = textRecordKindFromRawValue(*raw);
        if (!kind)
            throw fields.error("kind", "unknown kind");
    }
    return TextRecord{
        .id = uppercased(id),
        .createdAt = fields.int64("createdAt"),
        .original = fields.string("original"),
        .result = fields.string("result"),
        .kind = kind,
        .seconds = fields.optionalInt64("seconds"),
        .insertionStatus = fields.optionalString("insertionStatus"),
    };
}

} // namespace velmora

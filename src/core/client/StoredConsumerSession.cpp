/*
 * Converts a login session to and from its stored JSON text. Both directions must agree on the
 * four keys, since decoding requires each one that encoding writes.
 */
#include "client/StoredConsumerSession.h"

#include <utility>

#include "client/ConsumerServiceClient.h"
#include "support/JsonFields.h"

namespace velmora {

std::string encodeStoredConsumerSession(const StoredConsumerSession& session)
{
    return JsonObject{}
        .set("endpoint", std::string{session.endpoint.buffer()})
        .set("accountID", session.accountID)
        .set("token", session.token)
        .set("expiresAt", session.expiresAt)
        .encode();
}

StoredConsumerSession decodeStoredConsumerSession(std::string_view data)
{
    const auto json = parseJson(data);
    const JsonFields fields{json, "StoredConsumerSession"};
    // The endpoint goes through the service client's own parser, whose error is turned into a
    // decoding error below, so callers handle one error type for unusable stored data.
    auto endpoint = [&] {
        try {
            return ConsumerServiceClient::parseEndpoint(fields.string("endpoint"));
        } catch (const ConsumerServiceError&) {
            throw fields.error("endpoint", "not a URL");
        }
    }();
    return StoredConsumerSession{
        .endpoint = std::move(endpoint),
        .accountID = fields.string("accountID"),
        .token = fields.string("token"),
        .expiresAt = fields.int64("expiresAt"),
    };
}

} // namespace velmora

/*
 * Converts a login session to and from the JSON text it is stored as. Both functions must use the
 * same four field names, or sessions stored earlier can no longer be read. Decoding checks the
 * form of the endpoint but not whether the session has expired.
 */
#include "service/StoredConsumerSession.h"

#include <boost/url/parse.hpp>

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
    const auto endpointText = fields.string("endpoint");
    // parse_uri requires a scheme, so "host/path" is refused. Its result is a view into
    // endpointText, which has to outlive it; the url built below owns a copy.
    const auto endpoint = boost::urls::parse_uri(endpointText);
    if (!endpoint)
        throw fields.error("endpoint", "not an absolute URL");
    return StoredConsumerSession{
        .endpoint = boost::urls::url{*endpoint},
        .accountID = fields.string("accountID"),
        .token = fields.string("token"),
        .expiresAt = fields.int64("expiresAt"),
    };
}

} // namespace velmora

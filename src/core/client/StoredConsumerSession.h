#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace velmora {

// The saved login session: the service it belongs to, the account, the bearer token and
// when it ends (milliseconds since 1970). Its stored form is one compact JSON object with
// the keys "endpoint" (the URL as text), "accountID", "token" and "expiresAt" (a number).
struct StoredConsumerSession {
    boost::urls::url endpoint = {};
    std::string accountID = {};
    std::string token = {};
    std::int64_t expiresAt = 0;

    // Endpoints compare by their text, not after normalisation: "https://a.example" and
    // "https://A.example/" are different services to the vault.
    friend bool operator==(const StoredConsumerSession& left, const StoredConsumerSession& right)
    {
        return left.endpoint.buffer() == right.endpoint.buffer() && left.accountID == right.accountID
            && left.token == right.token && left.expiresAt == right.expiresAt;
    }
};

[[nodiscard]] std::string encodeStoredConsumerSession(const StoredConsumerSession& session);

// Throws JsonDecodeError unless `data` is a JSON object with all four keys of the exact
// types (unknown keys are ignored) and an endpoint that parses as a URL, the way the
// service client parses endpoint text; whether it is a usable endpoint is not checked here.
[[nodiscard]] StoredConsumerSession decodeStoredConsumerSession(std::string_view data);

} // namespace velmora

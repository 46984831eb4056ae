#include "RouteTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>

#include "client/ConsumerServiceClient.h"
#include "support/JsonFields.h"

namespace velmora::standin {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
    // The casts matter too: std::tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> segments;
    std::size_t start = 1; // after the leading "/"
    // With `<=` a trailing slash yields a last empty segment: "/v1/me/" gives "v1", "me", "" and
    // so does not match "/v1/me". The path "/" gives one empty segment, an empty path none.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

bool hasType(const nlohmann::json& value, JsonType type) noexcept
{
    switch (type) {
    case JsonType::string:
        return value.is_string();
    case JsonType::integer: // 1.0 and 1e3 parse as floating point: refused, as beyond 64 bits
        // is_number_integer() holds for unsigned values too, and these alone can exceed the signed
        // range: 9223372036854775808 is refused, so a handler can read an accepted value as
        // std::int64_t.
        return value.is_number_integer()
            && !(value.is_number_unsigned()
                && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case JsonType::boolean:
        return value.is_boolean();
    case JsonType::array:
        return value.is_array();
    case JsonType::object:
        return value.is_object();
    }
    return false;
}

// The headers our client sends; a real service would ignore others, the stand-in refuses
// them so that a stray header (a cookie, a user agent) shows up in the tests.
constexpr std::array kAllowedHeaders = {"host", "content-type", "content-length", "authorization"};

} // namespace

std::optional<std::string> StandinRequest::header(std::string_view name) const
{
    for (const auto& field : headers) {
        if (equalsIgnoringCase(field.name, name))
            return field.value;
    }
    return std::nullopt;
}

StandinResponse StandinResponse::json(int status, const nlohmann::json& body)
{
    return StandinResponse{.status = status, .body = encodeJson(body)};
}

StandinResponse StandinResponse::error(int status, std::string_view code)
{
    return json(status, nlohmann::json{{"error", {{"code", code}}}});
}

StandinResponse StandinResponse::badRequest(std::string_view key, std::string_view problem)
{
    return json(400, nlohmann::json{{"error", {{"code", "BAD_REQUEST"}, {"key", key}, {"problem", problem}}}});
}

bool isTokenText(std::string_view token) noexcept
{
    if (token.empty() || token.size() > 128)
        return false;
    return std::all_of(token.begin(), token.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

std::optional<StandinResponse> checkKeys(
    const nlohmann::json& object, std::span<const BodyKey> keys, std::string_view prefix)
{
    if (!object.is_object())
        return StandinResponse::badRequest(prefix, "type");
    const auto named = [prefix](std::string_view key) {
        return prefix.empty() ? std::string{key} : std::string{prefix} + "." + std::string{key};
    };
    // Unlisted keys are looked for before missing ones, so a misspelt required key is reported as
    // "unexpected" under the name that was sent, not as "missing".
    for (const auto& item : object.items()) {
        const auto& name = item.key();
        const auto listed
            = std::any_of(keys.begin(), keys.end(), [&name](const BodyKey& key) { return key.name == name; });
        if (!listed)
            return StandinResponse::badRequest(named(name), "unexpected");
    }
    for (const auto& key : keys) {
        const auto found = object.find(std::string{key.name});
        // A key sent as null counts as found and fails the type check below, even when it is
        // optional; an optional key passes here by being absent.
        if (found == object.end()) {
            if (key.presence == Presence::required)
                return StandinResponse::badRequest(named(key.name), "missing");
            continue;
        }
        if (!hasType(*found, key.type))
            return StandinResponse::badRequest(named(key.name), "type");
    }
    return std::nullopt;
}

bool isIdentifier(std::string_view identifier) noexcept
{
    return ConsumerServiceClient::isValidTaskID(identifier);
}

// The default check keeps m_sessionCheck callable until setSessionCheck() replaces it; calling an
// empty std::function would throw.
RouteTable::RouteTable() : m_sessionCheck([](std::string_view) { return true; })
{
}

void RouteTable::add(std::string method, std::string pattern, RouteRules rules, RouteHandler handler)
{
    // The pattern goes through the same splitPath() as a request's path, so dispatch() can compare
    // the two segment by segment. `rules` is copied, but its `keys` still point at the caller's
    // array.
    m_routes.push_back({std::move(method), splitPath(pattern), rules, std::move(handler)});
}

StandinResponse RouteTable::dispatch(StandinRequest request) const
{
    const auto segments = splitPath(request.path);
    bool pathKnown = false;
    for (const auto& route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        // Made afresh for each candidate, so values captured by a route that failed further along
        // do not reach the handler of another.
        std::map<std::string, std::string> parameters;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const auto& part = route.segments[i];
            // An empty segment falls through to the literal comparison, where ":id" differs from
            // "", so "/v1/devices/" does not match "/v1/devices/:id".
            if (!part.empty() && part.front() == ':' && !segments[i].empty())
                parameters[part.substr(1)] = segments[i];
            else
                matches = part == segments[i];
        }
        if (!matches)
            continue;
        // Noted before the method is compared, so that a path with no fitting method ends in 405
        // instead of 404. The search goes on, as the same path may be registered again for another
        // method.
        pathKnown = true;
        if (route.method != request.method)
            continue;
        request.parameters = std::move(parameters);
        // The first route that fits path and method decides: its refusal is the answer, and later
        // routes are not tried.
        if (auto refusal = check(route, request))
            return std::move(*refusal);
        try {
            return route.handler(request);
        } catch (const std::exception& failure) {
            // A fault of the stand-in itself: answer it rather than end the server.
            std::cerr << "velmora-standin: " << request.method << " " << request.path << ": " << failure.what()
                      << std::endl;
            return StandinResponse::error(500, "STANDIN_FAILURE");
        }
    }
    return pathKnown ? StandinResponse::error(405, "METHOD_NOT_ALLOWED") : StandinResponse::error(404, "NOT_FOUND");
}

std::optional<StandinResponse> RouteTable::check(const Route& route, StandinRequest& request) const
{
    // Unchecked routes also get a body that does not parse, as null JSON, and must deal with it
    // themselves. `bearer` stays unset for them, whatever was sent.
    if (!route.rules.checked) {
        if (!request.body.empty()) {
            try {
                request.json = parseJson(request.body);
            } catch (const JsonDecodeError&) {
                request.json = nullptr;
            }
        }
        return std::nullopt;
    }
    for (const auto& field : request.headers) {
        const auto allowed = std::any_of(kAllowedHeaders.begin(), kAllowedHeaders.end(),
            [&](const char* name) { return equalsIgnoringCase(field.name, name); });
        if (!allowed)
            return StandinResponse::error(400, "UNEXPECTED_HEADER");
    }
    if (!request.header("Host"))
        return StandinResponse::error(400, "BAD_REQUEST");
    // An absent header compares unequal as well. The match is exact, so "application/json;
    // charset=utf-8" also gets 415.
    if (request.header("Content-Type") != "application/json")
        return StandinResponse::error(415, "UNSUPPORTED_MEDIA_TYPE");

    const auto authorization = request.header("Authorization");
    switch (route.rules.authorization) {
    case Authorization::none:
        if (authorization)
            return StandinResponse::error(400, "UNEXPECTED_AUTHORIZATION");
        break;
    // Both rules share the token checks: where a token is optional, a bad one is still answered
    // with 401 and not treated as signed out.
    case Authorization::optional:
    case Authorization::bearer: {
        if (!authorization) {
            if (route.rules.authorization == Authorization::bearer)
                return StandinResponse::error(401, "UNAUTHORIZED");
            break;
        }
        constexpr std::string_view scheme = "Bearer ";
        if (!authorization->starts_with(scheme))
            return StandinResponse::error(401, "UNAUTHORIZED");
        const auto token = authorization->substr(scheme.size());
        // The text rule runs first, so the session check is called with well-formed tokens only.
        if (!isTokenText(token) || !m_sessionCheck(token))
            return StandinResponse::error(401, "UNAUTHORIZED");
        request.bearer = token;
        break;
    }
    }

    switch (route.rules.body) {
    case RequestBody::none:
        if (!request.body.empty())
            return StandinResponse::error(400, "BAD_REQUEST");
        break;
    case RequestBody::object:
        try {
            request.json = parseJson(request.body);
        } catch (const JsonDecodeError&) {
            return StandinResponse::error(400, "BAD_REQUEST");
        }
        // Valid JSON such as an array or a number ends here; handlers and checkKeys() can rely on
        // an object.
        if (!request.json.is_object())
            return StandinResponse::error(400, "BAD_REQUEST");
        if (!route.rules.keys.empty())
            return checkKeys(request.json, route.rules.keys);
        break;
    }
    return std::nullopt;
}

} // namespace velmora::standin

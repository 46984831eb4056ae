#include "RouteTable.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "support/JsonFields.h"

namespace velmora::standin {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> segments;
    std::size_t start = 1; // after the leading "/"
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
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

bool isTokenText(std::string_view token) noexcept
{
    if (token.empty() || token.size() > 128)
        return false;
    return std::all_of(token.begin(), token.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

RouteTable::RouteTable() : m_sessionCheck([](std::string_view) { return true; })
{
}

void RouteTable::add(std::string method, std::string pattern, RouteRules rules, RouteHandler handler)
{
    m_routes.push_back({std::move(method), splitPath(pattern), rules, std::move(handler)});
}

StandinResponse RouteTable::dispatch(StandinRequest request) const
{
    const auto segments = splitPath(request.path);
    bool pathKnown = false;
    for (const auto& route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        std::map<std::string, std::string> parameters;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const auto& part = route.segments[i];
            if (!part.empty() && part.front() == ':' && !segments[i].empty())
                parameters[part.substr(1)] = segments[i];
            else
                matches = part == segments[i];
        }
        if (!matches)
            continue;
        pathKnown = true;
        if (route.method != request.method)
            continue;
        request.parameters = std::move(parameters);
        if (auto refusal = check(route, request))
            return std::move(*refusal);
        return route.handler(request);
    }
    return pathKnown ? StandinResponse::error(405, "METHOD_NOT_ALLOWED") : StandinResponse::error(404, "NOT_FOUND");
}

std::optional<StandinResponse> RouteTable::check(const Route& route, StandinRequest& request) const
{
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
    if (request.header("Content-Type") != "application/json")
        return StandinResponse::error(415, "UNSUPPORTED_MEDIA_TYPE");

    const auto authorization = request.header("Authorization");
    switch (route.rules.authorization) {
    case Authorization::none:
        if (authorization)
            return StandinResponse::error(400, "UNEXPECTED_AUTHORIZATION");
        break;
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
        if (!request.json.is_object())
            return StandinResponse::error(400, "BAD_REQUEST");
        break;
    }
    return std::nullopt;
}

} // namespace velmora::standin

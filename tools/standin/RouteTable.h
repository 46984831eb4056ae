#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "StandinWebSocket.h"

namespace velmora::standin {

struct StandinHeader {
    std::string name;
    std::string value;
};

// One request as the stand-in received it. Beast stays inside the server.
struct StandinRequest {
    std::string method; // "GET", "POST", "PUT", "DELETE", ...
    std::string target; // as sent: path and query
    std::string path; // the target without its query
    std::vector<StandinHeader> headers; // in the order received
    std::string body;
    // Filled by the route table for the handler:
    std::map<std::string, std::string> parameters = {}; // ":name" segments of the route's pattern
    std::optional<std::string> bearer = {}; // the token, when one was sent and accepted
    nlohmann::json json = nullptr; // the body, for routes that take a JSON object

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct StandinResponse {
    int status = 200;
    std::string body = {};
    std::vector<StandinHeader> headers = {}; // Content-Type is application/json unless set here

    [[nodiscard]] static StandinResponse json(int status, const nlohmann::json& body);
    // The service's error envelope {"error":{"code":…}}.
    [[nodiscard]] static StandinResponse error(int status, std::string_view code);
    // 400 "BAD_REQUEST" naming the body key at fault and the problem ("missing",
    // "unexpected", "type", "value") in members the client ignores:
    // {"error":{"code":"BAD_REQUEST","key":…,"problem":…}}.
    [[nodiscard]] static StandinResponse badRequest(std::string_view key, std::string_view problem);
};

// Whether a route wants the bearer token of a signed-in client.
enum class Authorization {
    none, // calls made before sign-in: an Authorization header is refused
    optional, // either
    bearer, // a valid token is required
};

// Whether a route takes a JSON object body.
enum class RequestBody { none, object };

// The JSON type a body key must have; null is never one of them (the client leaves an
// absent optional out instead of sending null).
enum class JsonType { string, integer, boolean, array, object };
enum class Presence { required, optional };

// One key of a request body.
struct BodyKey {
    std::string_view name;
    JsonType type = JsonType::string;
    Presence presence = Presence::required;
};

struct RouteRules {
    Authorization authorization = Authorization::bearer;
    RequestBody body = RequestBody::none;
    // With a JSON object body: exactly these keys, with these types; a key not listed, a
    // required key missing or a value of another type is refused with badRequest. Empty:
    // any object (the control routes). The span must outlive the route table.
    std::span<const BodyKey> keys = {};
    // Control routes of the stand-in itself skip the checks every service request gets.
    bool checked = true;
};

// The rules of the stand-in's own control routes ("/_standin/…").
inline constexpr RouteRules kControlRoute{.authorization = Authorization::optional, .checked = false};

using RouteHandler = std::function<StandinResponse(const StandinRequest&)>;

// The service's routes. Each area of the service registers its own from its own file
// (see registerServiceRoutes in StandinService.h); the table applies the checks that
// every request must pass before a handler sees it:
//   - only the headers the client sends: Host, Content-Type, Content-Length, Authorization
//     (else 400 "UNEXPECTED_HEADER"); a Host header (else 400 "BAD_REQUEST");
//   - "Content-Type: application/json" on every request, with or without body (else 415
//     "UNSUPPORTED_MEDIA_TYPE");
//   - "Authorization: Bearer <token>" by the route's rule (absent where required, or a
//     token the session check refuses: 401 "UNAUTHORIZED"; present on a route for signed-out
//     clients: 400 "UNEXPECTED_AUTHORIZATION");
//   - a JSON object body where one is due, no body where none is (else 400 "BAD_REQUEST");
//   - the body's keys and their types as the route lists them (else badRequest).
// Unknown paths answer 404 "NOT_FOUND", a known path with another method 405
// "METHOD_NOT_ALLOWED". Used on the server's one thread.
class RouteTable {
public:
    RouteTable();

    // `pattern` is an absolute path whose segments may be ":name" parameters
    // ("/v1/tasks/:id/cancel"); a parameter matches one non-empty segment.
    void add(std::string method, std::string pattern, RouteRules rules, RouteHandler handler);

    // A WebSocket route: an upgrade request for `path` is accepted and handed to `handler`
    // (the route checks above do not apply; the handler checks what it needs). An upgrade
    // for any other path is refused with 404.
    void addStream(std::string path, StreamHandler handler)
    {
        m_streams.insert_or_assign(std::move(path), std::move(handler));
    }
    [[nodiscard]] const StreamHandler* stream(const std::string& path) const
    {
        const auto found = m_streams.find(path);
        return found == m_streams.end() ? nullptr : &found->second;
    }

    // Decides whether a well-formed bearer token belongs to a live session. The default
    // accepts every token of the token rule; the login area installs its session store.
    void setSessionCheck(std::function<bool(std::string_view token)> check) { m_sessionCheck = std::move(check); }

    [[nodiscard]] StandinResponse dispatch(StandinRequest request) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        RouteRules rules;
        RouteHandler handler;
    };

    [[nodiscard]] std::optional<StandinResponse> check(const Route& route, StandinRequest& request) const;

    std::vector<Route> m_routes;
    std::map<std::string, StreamHandler> m_streams;
    std::function<bool(std::string_view)> m_sessionCheck;
};

// The first broken key rule of a JSON object, as a route's `keys` apply them: a key not
// listed, then each listed key missing or of another type. Keys inside a nested object
// are named after it (`prefix` "words[2]": "words[2].text"); a value that is no object is
// named by `prefix` alone.
[[nodiscard]] std::optional<StandinResponse> checkKeys(
    const nlohmann::json& object, std::span<const BodyKey> keys, std::string_view prefix = {});

// The bearer-token rule the client applies too: 1 to 128 ASCII letters, digits, "-", "_".
[[nodiscard]] bool isTokenText(std::string_view token) noexcept;
// The client's identifier rule (device, task, request and report identifiers): 8 to 100
// ASCII letters, digits, "-", "_".
[[nodiscard]] bool isIdentifier(std::string_view identifier) noexcept;

} // namespace velmora::standin

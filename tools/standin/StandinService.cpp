#include "StandinService.h"

#include <chrono>
#include <stdexcept>

#include "support/JsonFields.h"

namespace velmora::standin {

namespace {

StandinResponse echo(const StandinRequest& request)
{
    auto headers = nlohmann::json::array();
    for (const auto& header : request.headers)
        headers.push_back({{"name", header.name}, {"value", header.value}});
    return StandinResponse::json(
        200, {{"method", request.method}, {"path", request.path}, {"headers", headers}, {"body", request.body}});
}

} // namespace

void registerControlRoutes(RouteTable& routes, StandinState& state)
{
    // Scripts faults: one fault object or an array of them.
    routes.add("POST", "/_standin/faults", kControlRoute, [&state](const StandinRequest& request) {
        try {
            const auto json = parseJson(request.body);
            std::vector<Fault> faults;
            if (json.is_array()) {
                for (const auto& item : json)
                    faults.push_back(parseFault(item));
            } else {
                faults.push_back(parseFault(json));
            }
            for (auto& fault : faults)
                state.faults.add(std::move(fault));
            return StandinResponse::json(200, {{"scripted", faults.size()}});
        } catch (const std::exception& problem) {
            return StandinResponse::json(400, {{"error", {{"code", "BAD_FAULT"}, {"message", problem.what()}}}});
        }
    });
    routes.add("DELETE", "/_standin/faults", kControlRoute, [&state](const StandinRequest&) {
        state.faults.clear();
        return StandinResponse::json(200, nlohmann::json::object());
    });
    routes.add("GET", "/_standin/requests", kControlRoute,
        [&state](const StandinRequest&) { return StandinResponse::json(200, state.requests.json()); });
    routes.add("DELETE", "/_standin/requests", kControlRoute, [&state](const StandinRequest&) {
        state.requests.clear();
        return StandinResponse::json(200, nlohmann::json::object());
    });

    // What arrived, unchecked: for tests of what the client puts on the wire.
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        routes.add(method, "/_standin/echo", kControlRoute, echo);
        routes.add(method, "/_standin/echo/:id", kControlRoute, echo);
    }

    // A WebSocket that sends every message back until the client closes.
    routes.addStream(
        "/_standin/echo-stream", [](std::shared_ptr<StandinWebSocket> socket, StandinRequest) -> Awaitable<void> {
            while (auto frame = co_await socket->read())
                co_await socket->write(std::move(*frame));
        });

    // The stand-in's clock: GET reads it; POST {"freeze": true} stops it where it stands,
    // {"advanceMs": N} moves it N ms on (never back). Both may come in one request.
    routes.add("GET", "/_standin/clock", kControlRoute, [&state](const StandinRequest&) {
        return StandinResponse::json(200, {{"nowMs", state.nowMs()}});
    });
    routes.add("POST", "/_standin/clock", kControlRoute, [&state](const StandinRequest& request) {
        try {
            const JsonFields fields{request.json, "clock"};
            const auto freeze = fields.optionalBoolean("freeze").value_or(false);
            const auto advance = fields.optionalInt64("advanceMs").value_or(0);
            if (advance < 0)
                throw fields.error("advanceMs", "is negative");
            if (freeze && !state.frozenMs)
                state.frozenMs = state.nowMs();
            if (state.frozenMs)
                *state.frozenMs += advance;
            else
                state.clockOffsetMs += advance;
            return StandinResponse::json(200, {{"nowMs", state.nowMs()}, {"frozen", state.frozenMs.has_value()}});
        } catch (const JsonDecodeError& problem) {
            return StandinResponse::json(400, {{"error", {{"code", "BAD_CONTROL"}, {"message", problem.what()}}}});
        }
    });

    // The checks every service route applies, on two routes that do nothing else: one for
    // clients before sign-in, one for a signed-in client sending a JSON body.
    const auto ok = [](const StandinRequest&) { return StandinResponse::json(200, {{"ok", true}}); };
    routes.add(
        "GET", "/_standin/checked/public", {.authorization = Authorization::none, .body = RequestBody::none}, ok);
    routes.add(
        "POST", "/_standin/checked/private", {.authorization = Authorization::bearer, .body = RequestBody::object}, ok);
}

std::int64_t StandinState::nowMs() const
{
    if (frozenMs)
        return *frozenMs;
    const auto wall
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return wall.count() + clockOffsetMs;
}

void registerServiceRoutes(RouteTable& routes, StandinState& state)
{
    registerControlRoutes(routes, state);
    registerAccountRoutes(routes, state);
    registerTaskRoutes(routes, state);
    registerLookupRoutes(routes, state);
    registerWordRoutes(routes, state);
    registerVoiceTaskRoutes(routes, state);
    registerVoiceStreamRoutes(routes, state);
    registerUpdateRoutes(routes, state);
}

} // namespace velmora::standin

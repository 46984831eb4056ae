// The voice-task operations: create, retry, metrics. A voice task is a StandinTask of kind
// voice, so the shared task routes read and cancel it; its stream is VoiceStreamRoutes.cpp.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "RouteTable.h"
#include "StandinAccounts.h"
#include "StandinService.h"
#include "StandinTasks.h"
#include "StandinVoice.h"

namespace velmora::standin {

namespace {

// Serves creation, retry and metrics for voice tasks and links their cancellation to the voice
// stream. Creation and retry both end in creationJson, which issues the token that
// VoiceStreamSession later trades for the task and its account. The stream then moves the task on
// to delivered or failed, and a retry puts it back to active under a higher attempt number.
// Handlers read required keys with at(), relying on the key lists registered with their routes.
// The shared StandinState holds the tasks, the tokens and the list of created ids that the test
// listing walks.
constexpr std::array kCreationBody{BodyKey{.name = "id"}, BodyKey{.name = "mode"},
    BodyKey{.name = "vocabulary", .type = JsonType::array, .presence = Presence::optional},
    BodyKey{.name = "language", .presence = Presence::optional}};
constexpr std::array kMetricsBody{BodyKey{.name = "attempt", .type = JsonType::integer}, BodyKey{.name = "insertion"},
    BodyKey{.name = "interaction"},
    BodyKey{.name = "stopToResultMs", .type = JsonType::integer, .presence = Presence::optional}};

// Matches exactly, so "Smart" is not accepted for "smart".
bool isOneOf(std::string_view value, std::initializer_list<std::string_view> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The creation reply: the task and what its stream needs, with a fresh one-time token.
nlohmann::json creationJson(StandinVoice& voice, const StandinTask& task)
{
    // Building the reply has a side effect: each call issues a token, so call it once per reply
    // and after the attempt number is final. The format adds up to 16,000 samples x 2 bytes x 1
    // channel = 32,000 bytes a second, so 300,000 ms is the 9,600,000 bytes at which the stream
    // ends a recording itself.
    return {{"task", {{"id", task.id}, {"state", task.state}, {"attempt", task.attempt}}},
        {"streamToken", voice.issueStreamToken(task.id, task.accountId)}, {"streamPath", "/v1/voice/stream"},
        {"format", "pcm16le"}, {"sampleRate", 16'000}, {"channels", 1}, {"maxRecordingMs", 300'000}};
}

StandinResponse createVoice(StandinState& state, StandinAccount& account, const StandinRequest& request)
{
    const auto& body = request.json;
    const auto id = body.at("id").get<std::string>();
    const auto mode = body.at("mode").get<std::string>();
    if (!isIdentifier(id))
        return StandinResponse::badRequest("id", "value");
    if (!isOneOf(mode, {"smart", "original"}))
        return StandinResponse::badRequest("mode", "value");
    // The client leaves an empty list out; every word is text.
    if (body.contains("vocabulary")) {
        const auto& words = body["vocabulary"];
        // all_of is true for an empty list, so emptiness needs its own test.
        if (words.empty() || !std::all_of(words.begin(), words.end(), [](const auto& w) { return w.is_string(); }))
            return StandinResponse::badRequest("vocabulary", "value");
    }
    // The lookup takes no account, so an id in use by another account conflicts too. It comes
    // before the allowance check: a repeated id gets 409 even when the allowance is used up.
    if (state.tasks.findAny(id))
        return StandinResponse::error(409, "TASK_CONFLICT");
    const auto now = state.nowMs();
    // Nothing is charged here. The stream charges the allowance when the client acknowledges the
    // result.
    if (!account.canUse(AllowanceKind::voice, now))
        return StandinResponse::error(402, "QUOTA_EXHAUSTED");

    // vocabulary and metrics start as arrays, so the test listing shows [] for a task that has
    // neither. language is added just when it was sent.
    auto detail = nlohmann::json{{"mode", mode}, {"vocabulary", body.value("vocabulary", nlohmann::json::array())},
        {"metrics", nlohmann::json::array()}};
    if (body.contains("language"))
        detail["language"] = body["language"];
    const auto& task = state.tasks.insert({.id = id,
        .kind = StandinTaskKind::voice,
        .accountId = account.id,
        .state = "active",
        .createdAt = now,
        .detail = std::move(detail)});
    // Ids stay in this list after their task is gone, which is why the listing looks each one up
    // again.
    state.voice.taskIds.push_back(id);
    return StandinResponse::json(200, creationJson(state.voice, task));
}

} // namespace

void registerVoiceTaskRoutes(RouteTable& routes, StandinState& state)
{
    routes.add("POST", "/v1/voice/tasks", {.body = RequestBody::object, .keys = kCreationBody},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            return createVoice(state, account, request);
        }));

    // A new attempt of a task that did not deliver: a new token, the old one void.
    routes.add("POST", "/v1/voice/tasks/:id/retry", {},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            const auto& id = request.parameters.at("id");
            if (!isIdentifier(id))
                return StandinResponse::badRequest("id", "value");
            auto* task = state.tasks.find(id, account.id);
            // Another account's task and a task of another kind get the same 404 as an unknown id.
            if (!task || task->kind != StandinTaskKind::voice)
                return StandinResponse::error(404, "TASK_NOT_FOUND");
            // Delivered is the one state refused, because that text has been handed over and its
            // receipt written. Failed, cancelled and still active tasks may all be retried.
            if (task->state == "delivered")
                return StandinResponse::error(409, "TASK_DELIVERED");
            // The old stream is ended before the task is reset for the new one. The attempt goes
            // up before creationJson runs, so attempt 1 is answered as 2, and the session that
            // uses the new token copies 2 into its events.
            state.voice.endStream(id, "retried");
            task->attempt += 1;
            task->state = "active";
            task->receipt = nullptr;
            return StandinResponse::json(200, creationJson(state.voice, *task));
        }));

    routes.add("POST", "/v1/tasks/:id/metrics", {.body = RequestBody::object, .keys = kMetricsBody},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            const auto& id = request.parameters.at("id");
            if (!isIdentifier(id))
                return StandinResponse::badRequest("id", "value");
            auto* task = state.tasks.find(id, account.id);
            if (!task || task->kind != StandinTaskKind::voice)
                return StandinResponse::error(404, "TASK_NOT_FOUND");
            const auto& body = request.json;
            if (!isOneOf(body.at("insertion").get<std::string>(), {"confirmed", "pending", "copy"}))
                return StandinResponse::badRequest("insertion", "value");
            if (!isOneOf(body.at("interaction").get<std::string>(), {"practice", "crossApp"}))
                return StandinResponse::badRequest("interaction", "value");
            // body is const, and operator[] on a const JSON object requires the key to exist, so
            // contains() must come first.
            if (body.contains("stopToResultMs") && body["stopToResultMs"].get<std::int64_t>() < 0)
                return StandinResponse::badRequest("stopToResultMs", "value");
            // Reports are appended whole, so several for one task are kept in the order they came.
            task->detail["metrics"].push_back(body);
            return StandinResponse::json(200, {{"received", true}});
        }));

    // A task cancelled through the task routes (or with its account) ends its stream.
    state.tasks.onCancel(StandinTaskKind::voice, [&state](StandinTask& task) {
        // Tokens go first, so a cancelled task has no token left to open another stream with once
        // its current one is ended.
        state.voice.voidStreamTokens(task.id);
        state.voice.endStream(task.id, "taskCancelled");
    });

    // The voice tasks' own data, for tests: mode, vocabulary, language, metrics, and
    // whether a stream token is still unused.
    routes.add("GET", "/_standin/voice-tasks", kControlRoute, [&state](const StandinRequest&) {
        auto tasks = nlohmann::json::object();
        for (const auto& id : state.voice.taskIds) {
            const auto* task = state.tasks.findAny(id);
            if (!task)
                continue; // its account was deleted
            // A copy, so the token flag added below does not end up in the task's stored detail.
            auto entry = task->detail;
            entry["streamTokenUnused"] = state.voice.hasUnusedToken(id);
            // Keyed by id, so an id that is in the list twice still gives one entry.
            tasks[id] = std::move(entry);
        }
        return StandinResponse::json(200, tasks);
    });
}

} // namespace velmora::standin

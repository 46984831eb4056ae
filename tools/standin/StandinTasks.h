#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::standin {

class RouteTable;
struct StandinState;

// The two kinds of task the service runs. Both live in one store because they share the
// task routes: GET "v1/tasks/<id>" and POST "v1/tasks/<id>/cancel".
enum class StandinTaskKind { voice, lookup };

[[nodiscard]] std::string_view rawValue(StandinTaskKind kind) noexcept;

// One task as the shared task routes see it. What a kind needs beyond this (a lookup's
// request and delivery, a voice task's stream) goes into `detail` or a store of the
// kind's own, keyed by the same identifier.
struct StandinTask {
    std::string id = {}; // client-made, unique across all accounts
    StandinTaskKind kind = StandinTaskKind::lookup;
    std::string accountId = {}; // the account that made it; no other account sees it
    // The service's vocabulary. For a lookup: "answered" (delivered to the client, not yet
    // confirmed), "delivered" (confirmed and charged), "cancelled". "delivered",
    // "cancelled" and "failed" are final: cancelling changes them no more.
    std::string state = {};
    std::int64_t attempt = 1;
    std::int64_t createdAt = 0; // milliseconds since 1970, the stand-in's clock
    nlohmann::json receipt = nullptr; // the kind's receipt once charged; null before
    nlohmann::json detail = nullptr; // the kind's own data

    [[nodiscard]] bool isFinal() const noexcept;
    // The reply of GET "v1/tasks/<id>": {"id","kind","state","attempt"[,"receipt"]}, which
    // decodes as the client's task status and, for a lookup, as its receipt reply.
    [[nodiscard]] nlohmann::json statusJson() const;
};

// Every task of every account. Used on the server's one thread.
class StandinTasks {
public:
    // Null when there is no such task or it belongs to another account.
    [[nodiscard]] StandinTask* find(std::string_view id, std::string_view accountId);
    // The task of that identifier whoever owns it: identifiers are unique across accounts.
    [[nodiscard]] const StandinTask* findAny(std::string_view id) const;
    // Adds a task; one with the same identifier is replaced.
    StandinTask& insert(StandinTask task);
    // Cancels a task that is not final; the kind's hook (below) runs after the state changed.
    void cancel(StandinTask& task);
    // Runs when a task of `kind` is cancelled through the task routes or an account change,
    // for example to end its stream.
    void onCancel(StandinTaskKind kind, std::function<void(StandinTask&)> hook);
    // Drops every task of a deleted account.
    void removeAccount(std::string_view accountId);

private:
    std::map<std::string, StandinTask, std::less<>> m_tasks;
    std::map<StandinTaskKind, std::function<void(StandinTask&)>> m_cancelHooks;
};

// GET "v1/tasks/:id" and POST "v1/tasks/:id/cancel" for every kind of task.
void registerTaskRoutes(RouteTable& routes, StandinState& state);

} // namespace velmora::standin

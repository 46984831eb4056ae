/*
 * Keeps the tasks of both kinds in one map and answers the two HTTP routes that read and cancel
 * them. A handler checks the identifier, finds the task by identifier and account, and then prints
 * it or hands it to the store's cancel. Cancelling by route and removing an account both go
 * through that cancel, so the hook registered for the kind runs either way.
 */
#include "StandinTasks.h"

#include <utility>

#include "RouteTable.h"
#include "StandinAccounts.h"
#include "StandinService.h"

namespace velmora::standin {

std::string_view rawValue(StandinTaskKind kind) noexcept
{
    switch (kind) {
    case StandinTaskKind::voice:
        return "voice";
    case StandinTaskKind::lookup:
        return "lookup";
    }
    return "lookup";
}

bool StandinTask::isFinal() const noexcept
{
    return state == "delivered" || state == "cancelled" || state == "failed";
}

nlohmann::json StandinTask::statusJson() const
{
    auto json = nlohmann::json{{"id", id}, {"kind", rawValue(kind)}, {"state", state}, {"attempt", attempt}};
    // The key is left out while the receipt is null, so a reply never carries "receipt": null.
    if (!receipt.is_null())
        json["receipt"] = receipt;
    return json;
}

StandinTask* StandinTasks::find(std::string_view id, std::string_view accountId)
{
    const auto found = m_tasks.find(id);
    // Another account's task gives the same null as an unknown one, so both routes answer 404
    // without telling that the identifier is taken.
    if (found == m_tasks.end() || found->second.accountId != accountId)
        return nullptr;
    return &found->second;
}

const StandinTask* StandinTasks::findAny(std::string_view id) const
{
    const auto found = m_tasks.find(id);
    return found == m_tasks.end() ? nullptr : &found->second;
}

StandinTask& StandinTasks::insert(StandinTask task)
{
    // The key needs its own copy, because the task that holds it is moved in the same call.
    auto id = task.id;
    return m_tasks.insert_or_assign(std::move(id), std::move(task)).first->second;
}

void StandinTasks::cancel(StandinTask& task)
{
    if (task.isFinal())
        return;
    // The state changes before the hook runs, so a hook that calls cancel again for this task
    // returns at once.
    task.state = "cancelled";
    if (const auto hook = m_cancelHooks.find(task.kind); hook != m_cancelHooks.end() && hook->second)
        hook->second(task);
}

void StandinTasks::onCancel(StandinTaskKind kind, std::function<void(StandinTask&)> hook)
{
    m_cancelHooks.insert_or_assign(kind, std::move(hook));
}

void StandinTasks::removeAccount(std::string_view accountId)
{
    for (auto task = m_tasks.begin(); task != m_tasks.end();) {
        if (task->second.accountId != accountId) {
            ++task;
            continue;
        }
        // Must come before the erase, as the hook gets a reference to the stored task. A hook must
        // not remove the task itself, because the iterator is used again right after.
        cancel(task->second); // a stream still open for the task ends with it
        task = m_tasks.erase(task);
    }
}

void registerTaskRoutes(RouteTable& routes, StandinState& state)
{
    constexpr RouteRules kRead{.authorization = Authorization::bearer, .body = RequestBody::none};

    // Reading a task: the lookup coordinator's receipt fallback and the voice session's.
    routes.add("GET", "/v1/tasks/:id", kRead,
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            const auto& id = request.parameters.at("id");
            if (!isIdentifier(id))
                return StandinResponse::badRequest("id", "value");
            const auto* task = state.tasks.find(id, account.id);
            if (!task)
                return StandinResponse::error(404, "TASK_NOT_FOUND");
            return StandinResponse::json(200, task->statusJson());
        }));

    // Cancelling a task that is not final; a final one stays as it is (a charged lookup
    // stays charged), and the reply says which.
    routes.add("POST", "/v1/tasks/:id/cancel", kRead,
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            const auto& id = request.parameters.at("id");
            if (!isIdentifier(id))
                return StandinResponse::badRequest("id", "value");
            auto* task = state.tasks.find(id, account.id);
            if (!task)
                return StandinResponse::error(404, "TASK_NOT_FOUND");
            // Cancelling twice gets 200 both times; the second call finds a final state and runs
            // no hook.
            state.tasks.cancel(*task);
            return StandinResponse::json(200, {{"id", task->id}, {"state", task->state}});
        }));
}

} // namespace velmora::standin

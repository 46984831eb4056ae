#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "runtime/Task.h"
#include "support/ModelHarness.h"

namespace velmora::testing {

// Starts one of the model's operations on the UI executor; the test drives it.
inline Task<void> begin(ModelHarness& h, std::function<Awaitable<void>()> work)
{
    return Task<void>::spawnCallable(h.ui.executor(), std::move(work));
}

inline Task<bool> beginBool(ModelHarness& h, std::function<Awaitable<bool>()> work)
{
    return Task<bool>::spawnCallable(h.ui.executor(), std::move(work));
}

inline std::string errorBody(const std::string& code)
{
    return nlohmann::json{{"error", {{"code", code}}}}.dump();
}

inline ConsumerAccountSnapshot snapshotOf(const std::string& account)
{
    return decodeConsumerAccountSnapshot(ModelHarness::snapshotJson(account));
}

// Keeps a session of `account` in the model's vault, as a sign-in on an earlier run did.
inline void saveSession(ModelHarness& h, AppModel& model, const std::string& account, const std::string& token)
{
    auto* vault = model.account().vault();
    const auto session = StoredConsumerSession{.endpoint = h.endpoint,
        .accountID = account,
        .token = token,
        .expiresAt = h.clock.nowMilliseconds() + 86'400'000};
    const auto now = h.clock.nowMilliseconds();
    auto save = [vault, session, now]() -> Awaitable<void> { co_await vault->save(session, now); };
    const auto task = Task<void>::spawnCallable(h.ui.executor(), std::move(save));
    h.runUntilIdle();
    task.resultForTesting();
}

// The Authorization header of `request` (empty: none).
inline std::string bearerOf(const HttpRequest& request)
{
    for (const auto& header : request.headers)
        if (header.name == "Authorization")
            return header.value;
    return {};
}

// How many requests went to `path` with `method` ("GET", "DELETE", …).
inline std::size_t sent(const ModelHarness& h, std::string_view method, std::string_view path)
{
    std::size_t count = 0;
    for (const auto& request : h.transport->requests())
        if (request.url.path() == path && std::string_view{methodName(request.method)} == method)
            ++count;
    return count;
}

} // namespace velmora::testing

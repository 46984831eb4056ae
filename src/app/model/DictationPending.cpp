// The account refresh the dictation flows await, until the account flow's own refresh
// replaces this file: the snapshot read again for the signed-in account.
#include "app/model/AppModel.h"

namespace velmora {

Awaitable<void> AppModel::refreshAccount()
{
    const auto client = m_client;
    if (!client)
        co_return;
    const auto generation = accountGeneration.current();
    try {
        auto fresh = co_await client->snapshot();
        if (accountGeneration.isCurrent(generation))
            snapshot = std::move(fresh);
    } catch (const std::exception&) {
        // The account stays as it was.
    }
}

} // namespace velmora

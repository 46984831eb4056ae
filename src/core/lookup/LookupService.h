#pragma once

#include <optional>
#include <string>

#include "lookup/LookupDelivery.h"
#include "runtime/Asio.h"

namespace velmora {

// The service's lookup operations as the lookup coordinator needs them; the signed-in
// service client implements it. Called on the UI executor, resuming there. Failures are
// ConsumerServiceError; cancelling the awaiting task ends the call with Cancelled.
class LookupService {
public:
    virtual ~LookupService() = default;

    // Explains `word` in `context` under the client-made task identifier `id`.
    virtual Awaitable<LookupDelivery> createLookup(std::string word, std::string context, std::string id) = 0;
    // Confirms the delivery `delivery` of task `id`, which charges it.
    virtual Awaitable<LookupReceipt> confirmLookup(std::string id, std::string delivery) = 0;
    // The counting receipt of task `id`, or nothing when the service shows none.
    virtual Awaitable<std::optional<LookupReceipt>> lookupReceipt(std::string id) = 0;
    virtual Awaitable<void> cancelTask(std::string id) = 0;
};

} // namespace velmora

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The secret store behind the session vault: one item per service name and account name,
// holding opaque bytes. Implementations never ask the user anything; a store that would
// have to (a locked collection) counts as unavailable. Every operation blocks its caller
// for the duration of the store's call, and may be called from any thread.
class ConsumerKeychain {
public:
    virtual ~ConsumerKeychain() = default;

    // The item's data, or nothing when there is no such item. Throws
    // SessionVaultError(unavailable) when the store cannot be used.
    [[nodiscard]] virtual std::optional<std::string> read(std::string_view service, std::string_view account) = 0;

    // Creates the item or replaces its data. Throws SessionVaultError(unavailable).
    virtual void write(std::string_view data, std::string_view service, std::string_view account) = 0;

    // Removes the item; an absent item is not an error. Throws SessionVaultError(unavailable).
    virtual void deleteItem(std::string_view service, std::string_view account) = 0;
};

} // namespace velmora

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/ConsumerKeychain.h"

namespace velmora {

// The secret store on the freedesktop Secret Service (GNOME Keyring, KWallet ...) through
// libsecret. Items live in the default collection under the schema
// "app.velmora.ConsumerSession" with the attributes "service" and "account".
//
// A desktop without a store (no session bus, no Secret Service on it, or a service without
// a default collection) throws SessionVaultError(noStore). A locked default collection is
// unlocked first through the service's own prompt, which the call waits for; dismissed, it
// throws SessionVaultError(unavailable), as does any other failure. Nothing is ever
// written anywhere else.
// Stateless; every operation, from every instance and thread, runs under one
// process-wide lock and blocks for the duration of its D-Bus calls.
class LibsecretStore final : public ConsumerKeychain {
public:
    // The schema's name, the attribute xdg:schema of every item.
    static constexpr std::string_view kSchemaName = "app.velmora.ConsumerSession";

    [[nodiscard]] std::optional<std::string> read(std::string_view service, std::string_view account) override;
    void write(std::string_view data, std::string_view service, std::string_view account) override;
    void deleteItem(std::string_view service, std::string_view account) override;
};

} // namespace velmora

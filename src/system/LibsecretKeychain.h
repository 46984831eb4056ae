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
// It never asks the user anything: a default collection that is locked or missing, a
// service that wants to show a prompt, and a session bus without a Secret Service all
// throw SessionVaultError(unavailable), and nothing is ever written anywhere else.
// Stateless; every operation, from every instance and thread, runs under one
// process-wide lock and blocks for the duration of its D-Bus calls.
class LibsecretKeychain final : public ConsumerKeychain {
public:
    // The schema's name, the attribute xdg:schema of every item.
    static constexpr std::string_view kSchemaName = "app.velmora.ConsumerSession";

    [[nodiscard]] std::optional<std::string> read(std::string_view service, std::string_view account) override;
    void write(std::string_view data, std::string_view service, std::string_view account) override;
    void deleteItem(std::string_view service, std::string_view account) override;

    // Asks the service to unlock the default collection the way every operation talks to
    // it, which must end in SessionVaultError(unavailable) rather than a prompt when the
    // collection is locked. Returns whether it is unlocked.
    static bool unlockDefaultCollectionForTesting();
};

} // namespace velmora

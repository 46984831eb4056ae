#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The confirmation word every account deletion carries.
inline constexpr std::string_view kAccountDeletionConfirmation = "DELETE_ACCOUNT";

// {"confirm":"DELETE_ACCOUNT"}: the body of deleting the account (DELETE "v1/account").
[[nodiscard]] nlohmann::json encodeAccountDeletion();

// The reply {"deleted": true}: anything else, false or a missing member included, throws
// JsonDecodeError or ServiceCheckError (invalidResponse).
void checkAccountDeletionReply(const nlohmann::json& json);

} // namespace velmora

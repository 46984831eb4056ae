/*
 * Builds the body that confirms an account deletion and checks the reply, turning a well-formed
 * "deleted": false into an exception instead of a return value.
 */
#include "service/AccountDeletion.h"

#include "service/ServiceCheckError.h"
#include "support/JsonFields.h"

namespace velmora {

nlohmann::json encodeAccountDeletion()
{
    return JsonObject{}.set("confirm", std::string{kAccountDeletionConfirmation}).json();
}

void checkAccountDeletionReply(const nlohmann::json& json)
{
    const JsonFields fields{json, "AccountDeletion"};
    if (!fields.boolean("deleted"))
        throw ServiceCheckError::invalidResponse("AccountDeletion: deleted is false");
}

} // namespace velmora

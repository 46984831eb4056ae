/*
 * Turns lookup requests and delivery confirmations into JSON and holds the service's replies
 * against what was sent. A reply is first decoded into its type, then its identifiers, texts and
 * counts are compared here. A creation or confirmation reply that disagrees throws, while a
 * receipt read from a task's status gives nothing instead. No state is kept between calls, so the
 * caller passes the request or task identifier again each time.
 */
#include "client/LookupRequest.h"

#include "service/ServiceCheckError.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

constexpr std::string_view kDelivered = "delivered";

} // namespace

nlohmann::json encodeLookupRequest(const LookupRequest& request)
{
    return JsonObject{}.set("id", request.id).set("word", request.word).set("context", request.context).json();
}

LookupDelivery decodeLookupCreation(const nlohmann::json& json, const LookupRequest& request)
{
    auto delivery = decodeLookupDelivery(json);
    // Builds the error without throwing it, so each check below adds only its reason. The reasons
    // are fixed texts, which keeps the reply's content out of the message.
    const auto refuse
        = [](const char* what) { return ServiceCheckError::invalidResponse(std::string{"LookupDelivery: "} + what); };
    const auto& result = delivery.result;
    if (delivery.taskId != request.id)
        throw refuse("taskId does not echo the request");
    if (delivery.attempt < 1)
        throw refuse("attempt below 1");
    if (!isUuid(delivery.deliveryId))
        throw refuse("deliveryId is not a UUID");
    if (result.word != request.word)
        throw refuse("result.word does not echo the request");
    if (result.meaning.empty())
        throw refuse("result.meaning empty");
    if (result.translation.empty())
        throw refuse("result.translation empty");
    // The limit is inclusive: a count of 5000 passes, 5001 is refused.
    if (graphemeCount(result.meaning) > kMaxLookupTextCharacters)
        throw refuse("result.meaning too long");
    if (graphemeCount(result.translation) > kMaxLookupTextCharacters)
        throw refuse("result.translation too long");
    // An absent phonetic passes, and so does an empty one here, unlike the meaning and translation
    // above.
    if (result.phonetic && graphemeCount(*result.phonetic) > kMaxLookupPhoneticCharacters)
        throw refuse("result.phonetic too long");
    if (result.basicMeaning && graphemeCount(*result.basicMeaning) > kMaxLookupTextCharacters)
        throw refuse("result.basicMeaning too long");
    if (delivery.policyVersion != kLookupPolicyVersion)
        throw refuse("unexpected policyVersion");
    return delivery;
}

nlohmann::json encodeLookupConfirmation(std::string_view deliveryId)
{
    return JsonObject{}.set("deliveryId", std::string{deliveryId}).json();
}

LookupReceipt decodeLookupConfirmation(const nlohmann::json& json, std::string_view taskId)
{
    auto receipt = decodeLookupReceipt(json);
    if (receipt.taskId != taskId)
        throw ServiceCheckError::invalidResponse("LookupReceipt: taskId does not echo the request");
    if (receipt.outcome != kDelivered)
        throw ServiceCheckError::invalidResponse("LookupReceipt: outcome is not delivered");
    // Exactly one unit: a receipt charging 0 or 2 is refused as well.
    if (receipt.chargedUnits != 1)
        throw ServiceCheckError::invalidResponse("LookupReceipt: chargedUnits is not 1");
    return receipt;
}

std::optional<LookupReceipt> decodeLookupReceiptReply(const nlohmann::json& json, std::string_view taskId)
{
    const JsonFields fields{json, "LookupTaskStatus"};
    const auto state = fields.string("state");
    const auto* receiptJson = fields.optionalObject("receipt");
    // Decoded before the state is looked at, so a malformed receipt throws even when the state is
    // not "delivered".
    auto receipt = receiptJson ? std::optional{decodeLookupReceipt(*receiptJson)} : std::nullopt;
    // The test for a missing receipt must stay ahead of the call that dereferences it.
    if (state != kDelivered || !receipt || !isCountingLookupReceipt(*receipt, taskId))
        return std::nullopt;
    return receipt;
}

} // namespace velmora

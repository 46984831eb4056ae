// The lookup, translation and dictionary operations of ConsumerServiceClient, and its
// LookupService side.
#include "client/ConsumerServiceClient.h"

#include <chrono>
#include <utility>

#include "client/LookupRequest.h"
#include "service/TranslationRequest.h"

namespace velmora {

using namespace std::chrono_literals;

// The caller chooses the identifier, and the body holding it is encoded once. A request sent again
// after a lost connection therefore names the same lookup and not a second one.
Awaitable<LookupDelivery> ConsumerServiceClient::createLookup(
    std::string word, std::string context, std::string id) const
{
    return prepared([&] {
        // The parameters are moved from here on, so the steps below must read the values from
        // lookup and not from word, context or id.
        const auto lookup = LookupRequest{.id = std::move(id), .word = std::move(word), .context = std::move(context)};
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/lookups",
            .timeout = 65s,
            .body = encodeLookupRequest(lookup),
            .resend = Resend::onceOnLostConnection};
        // Copies lookup because the reply arrives after this lambda has returned and its locals
        // are gone; a reference would dangle. The decoder needs the request to judge the reply
        // against it.
        const auto decode = [lookup](const nlohmann::json& json) { return decodeLookupCreation(json, lookup); };
        return call(request, decode);
    });
}

// Confirms a delivery made by createLookup. For the identifier "abc" the path is
// "v1/lookups/abc/ack". The identifier is checked before it is joined into the path and is kept
// for the decoder, which receives it along with the reply.
Awaitable<LookupReceipt> ConsumerServiceClient::confirmLookup(std::string id, std::string deliveryId) const
{
    return prepared([&] {
        validateTaskID(id); // the delivery identifier only travels in the body
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/lookups/" + id + "/ack",
            .timeout = 10s,
            .body = encodeLookupConfirmation(deliveryId),
            .resend = Resend::onceOnLostConnection};
        const auto decode = [id](const nlohmann::json& json) { return decodeLookupConfirmation(json, id); };
        return call(request, decode);
    });
}

// Asks the address that taskStatus also reads, "v1/tasks/" plus the identifier, but decodes the
// reply as a receipt. The optional result lets the decoder answer that there is no receipt without
// raising an error.
Awaitable<std::optional<LookupReceipt>> ConsumerServiceClient::lookupReceipt(std::string id) const
{
    return prepared([&] {
        validateTaskID(id);
        const auto request = ServiceRequest{.method = HttpMethod::get,
            .path = "v1/tasks/" + id,
            .timeout = 10s,
            .resend = Resend::onceOnLostConnection};
        const auto decode = [id](const nlohmann::json& json) { return decodeLookupReceiptReply(json, id); };
        return call(request, decode);
    });
}

// Sets no resend of its own, unlike the lookup operations above, so the default of ServiceRequest
// applies. The three texts are moved into translation, which then serves both the encoder and the
// decoder.
Awaitable<std::string> ConsumerServiceClient::translate(std::string text, std::string from, std::string to) const
{
    return prepared([&] {
        const auto translation
            = TranslationRequest{.text = std::move(text), .from = std::move(from), .to = std::move(to)};
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/translate",
            .timeout = 60s,
            .body = encodeTranslationRequest(translation)};
        // Held by value for the same reason as in createLookup: the decoder runs when the reply is
        // in, long after this scope has ended.
        const auto decode = [translation](const nlohmann::json& json) { return decodeTranslation(json, translation); };
        return call(request, decode);
    });
}

// The query is sent in a POST body and so never appears in the address. It is encoded first and
// then copied into the decoder, which receives it together with the reply.
Awaitable<std::vector<DictionaryItem>> ConsumerServiceClient::dictionary(std::string query) const
{
    return prepared([&] {
        const auto request = ServiceRequest{
            .method = HttpMethod::post, .path = "v1/dictionary", .timeout = 40s, .body = encodeDictionaryQuery(query)};
        const auto decode = [query](const nlohmann::json& json) { return decodeDictionaryReply(json, query); };
        return call(request, decode);
    });
}

// The overloads from here on serve callers holding a non-const client and add no behaviour of
// their own.
Awaitable<LookupDelivery> ConsumerServiceClient::createLookup(std::string word, std::string context, std::string id)
{
    // as_const selects the const overload. Without it the call would resolve to this same function
    // and recurse without end.
    return std::as_const(*this).createLookup(std::move(word), std::move(context), std::move(id));
}

Awaitable<LookupReceipt> ConsumerServiceClient::confirmLookup(std::string id, std::string deliveryId)
{
    return std::as_const(*this).confirmLookup(std::move(id), std::move(deliveryId));
}

Awaitable<std::optional<LookupReceipt>> ConsumerServiceClient::lookupReceipt(std::string id)
{
    return std::as_const(*this).lookupReceipt(std::move(id));
}

// Forwards to the const cancelTask, which also carries out cancelVoice, so lookups and voice tasks
// are cancelled through the same request.
Awaitable<void> ConsumerServiceClient::cancelTask(std::string id)
{
    return std::as_const(*this).cancelTask(std::move(id));
}

} // namespace velmora

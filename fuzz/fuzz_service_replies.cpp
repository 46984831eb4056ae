// Every decoder of a service reply: the first byte picks the decoder, the rest is the
// reply body. A decoder either refuses with the client's errors (JsonDecodeError for a
// body that does not read as the record, ConsumerServiceError for one the protocol
// refuses) or returns a record; where the record has an encoder, it re-encodes to JSON
// that decodes to an equal record. What a record promises holds too: a list has one
// record per item of the reply; a dictionary reply at most three; a checked lookup
// delivery or receipt is for the task asked about, with the word asked about; a
// translation is not empty. The error envelope's code is either empty or a service code.

#include "FuzzContract.h"
#include "client/LookupRequest.h"
#include "client/WordMerge.h"
#include "lookup/LookupDelivery.h"
#include "lookup/LookupResult.h"
#include "lookup/WireWord.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerCard.h"
#include "service/ConsumerDevice.h"
#include "service/ConsumerLoginSession.h"
#include "service/ConsumerServiceError.h"
#include "service/ConsumerServiceInfo.h"
#include "service/ConsumerTaskStatus.h"
#include "service/DictionaryItem.h"
#include "service/SMSRequest.h"
#include "service/TranslationRequest.h"
#include "service/VoiceReceipt.h"
#include "service/VoiceTaskCreation.h"
#include "support/JsonFields.h"

using namespace velmora;

namespace {

const LookupRequest kLookup{.id = "C0FFEE00-0000-4000-8000-000000000001", .word = "bank", .context = "the river bank"};
const TranslationRequest kTranslation{.text = "你好", .from = "zh", .to = "en"};
constexpr std::string_view kTask = "C0FFEE00-0000-4000-8000-000000000001";

template <typename Record, typename Encode, typename Decode>
void roundTrip(const Record& record, Encode encode, Decode decode, std::string_view what)
{
    const auto json = encode(record);
    // Through text, as it would travel.
    const auto again = parseJson(encodeJson(json));
    try {
        fuzz::expect(decode(again) == record, what);
    } catch (const JsonDecodeError&) {
        fuzz::broken(what);
    }
}

void decodeOne(std::uint8_t selector, const nlohmann::json& json)
{
    switch (selector % 24) {
    case 0:
        (void)decodeConsumerAccountSnapshot(json);
        break;
    case 1:
        (void)decodeConsumerCard(json);
        break;
    case 2:
        fuzz::expect(decodeCardList(json).size() == json.at("items").size(), "a card list lost or made cards");
        break;
    case 3:
        (void)decodeConsumerDevice(json);
        break;
    case 4:
        fuzz::expect(decodeDeviceList(json).size() == json.at("items").size(), "a device list lost or made devices");
        break;
    case 5:
        (void)decodeConsumerSMSChallenge(json);
        break;
    case 6:
        (void)decodeConsumerLoginSession(json);
        break;
    case 7:
        (void)decodeConsumerServiceInfo(json);
        break;
    case 8:
        (void)decodeConsumerTaskStatus(json);
        break;
    case 9:
        (void)decodeDictionaryItem(json);
        break;
    case 10: {
        const auto items = decodeDictionaryReply(json, "bank");
        fuzz::expect(items.size() <= 3 && items.size() == json.at("items").size(),
            "a dictionary reply of more than three items, or not one a reply item");
        break;
    }
    case 11:
        (void)decodeSMSRequestReply(json);
        break;
    case 12:
        (void)decodeSMSVerificationReply(json);
        break;
    case 13:
        fuzz::expect(!decodeTranslation(json, kTranslation).empty(), "an empty translation was taken");
        break;
    case 14:
        (void)decodeVoiceReceipt(json);
        break;
    case 15:
        (void)decodeVoiceTaskCreation(json);
        break;
    case 16: {
        const auto delivery = decodeLookupCreation(json, kLookup);
        fuzz::expect(delivery.taskId == kLookup.id && delivery.result.word == kLookup.word && delivery.attempt >= 1
                && delivery.policyVersion == kLookupPolicyVersion,
            "a lookup delivery for another task, word or policy was taken");
        break;
    }
    case 17: {
        const auto receipt = decodeLookupConfirmation(json, kTask);
        fuzz::expect(isCountingLookupReceipt(receipt, kTask), "a lookup receipt that does not count was taken");
        break;
    }
    case 18:
        if (const auto receipt = decodeLookupReceiptReply(json, kTask))
            fuzz::expect(isCountingLookupReceipt(*receipt, kTask), "a task's receipt that does not count was taken");
        break;
    case 19:
        (void)decodeWordMerge(json);
        break;
    case 20:
        (void)decodeLookupDelivery(json);
        break;
    case 21:
        (void)decodeLookupReceipt(json);
        break;
    case 22: {
        const auto result = decodeLookupResult(json);
        roundTrip(result, lookupResultJson, decodeLookupResult, "a lookup result does not re-encode to itself");
        break;
    }
    case 23: {
        const auto list = decodeWireWordList(json);
        for (const auto& word : list.words)
            roundTrip(word, wireWordJson, decodeWireWord, "a word does not re-encode to itself");
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto selector = input.byte();
    const auto body = input.rest();

    const auto code = serviceCodeFromEnvelope(body);
    fuzz::expect(code.empty() || isServiceCode(code), "the envelope gave a code that is not a service code");

    nlohmann::json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    try {
        decodeOne(selector, json);
    } catch (const JsonDecodeError&) {
    } catch (const ConsumerServiceError&) {
    }
    return 0;
}

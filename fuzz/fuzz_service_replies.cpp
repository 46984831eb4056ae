// Every decoder of a service reply: the first byte picks the decoder, the rest is the
// reply body. A decoder either refuses with the client's errors (JsonDecodeError for a
// body that does not read as the record, ConsumerServiceError for one the protocol
// refuses) or returns a record; where the record has an encoder, it re-encodes to JSON
// that decodes to an equal record. The error envelope's code is either empty or a
// service code.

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
        (void)decodeCardList(json);
        break;
    case 3:
        (void)decodeConsumerDevice(json);
        break;
    case 4:
        (void)decodeDeviceList(json);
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
    case 10:
        (void)decodeDictionaryReply(json, "bank");
        break;
    case 11:
        (void)decodeSMSRequestReply(json);
        break;
    case 12:
        (void)decodeSMSVerificationReply(json);
        break;
    case 13:
        (void)decodeTranslation(json, kTranslation);
        break;
    case 14:
        (void)decodeVoiceReceipt(json);
        break;
    case 15:
        (void)decodeVoiceTaskCreation(json);
        break;
    case 16:
        (void)decodeLookupCreation(json, kLookup);
        break;
    case 17:
        (void)decodeLookupConfirmation(json, kTask);
        break;
    case 18:
        (void)decodeLookupReceiptReply(json, kTask);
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

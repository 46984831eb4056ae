// Files and preference values this application writes and reads back: the saved login
// session, the word-sync state, the vocabulary book, a stored shortcut combination, an
// onboarding record and a finished text's record. Whatever a decoder accepts, its encoder writes in a form the decoder
// reads back equal; anything else is refused with JsonDecodeError.

#include "FuzzContract.h"
#include "app/model/OnboardingProgress.h"
#include "client/StoredConsumerSession.h"
#include "input/ShortcutCombo.h"
#include "support/JsonFields.h"
#include "vocabulary/VocabularyBook.h"
#include "vocabulary/WordSync.h"
#include "voice/TextRecord.h"

using namespace velmora;

namespace {

template <typename Record, typename Encode, typename Decode>
void readsBackEqual(const Record& record, Encode encode, Decode decode, std::string_view what)
{
    try {
        fuzz::expect(decode(encode(record)) == record, what);
    } catch (const JsonDecodeError&) {
        fuzz::broken(what);
    }
}

nlohmann::json viaText(const nlohmann::json& json)
{
    return parseJson(encodeJson(json));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto kind = input.byte() % 6;
    const auto text = input.rest();
    try {
        switch (kind) {
        case 0: {
            const auto session = decodeStoredConsumerSession(text);
            readsBackEqual(session, encodeStoredConsumerSession, decodeStoredConsumerSession,
                "a saved session does not read back equal");
            break;
        }
        case 1: {
            const auto state = decodeWordSyncState(parseJson(text));
            readsBackEqual(
                state, [](const WordSyncState& s) { return viaText(wordSyncStateJson(s)); }, decodeWordSyncState,
                "a word-sync state does not read back equal");
            break;
        }
        case 2: {
            const auto entries = VocabularyBook::decode(text);
            readsBackEqual(
                entries, VocabularyBook::encode, VocabularyBook::decode, "a vocabulary book does not read back equal");
            break;
        }
        case 3: {
            const auto combo = decodeShortcutCombo(parseJson(text));
            readsBackEqual(
                combo, [](const ShortcutCombo& c) { return viaText(encodeShortcutCombo(c)); }, decodeShortcutCombo,
                "a shortcut combination does not read back equal");
            break;
        }
        case 4: {
            const auto progress = decodeOnboardingProgress(parseJson(text));
            readsBackEqual(
                progress, [](const OnboardingProgress& p) { return viaText(onboardingProgressJson(p)); },
                decodeOnboardingProgress, "an onboarding record does not read back equal");
            break;
        }
        case 5: {
            const auto record = decodeTextRecord(parseJson(text));
            readsBackEqual(
                record, [](const TextRecord& r) { return parseJson(encodeTextRecord(r)); }, decodeTextRecord,
                "a text record does not read back equal");
            break;
        }
        }
    } catch (const JsonDecodeError&) {
    }
    return 0;
}

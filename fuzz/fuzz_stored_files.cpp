// Files and preference values this application writes and reads back: the saved login
// session, the word-sync state, the vocabulary book, a stored shortcut combination, an
// onboarding record and a finished text's record. Whatever a decoder accepts, its encoder writes in a form the decoder
// reads back equal; anything else is refused with JsonDecodeError.
//
// A first byte from 250 up opens the vocabulary book on a file of the rest instead: the
// book holds the file's first 500 entries, or none when it does not decode; the file's
// bytes are never lost (left in place, or moved aside whole when the book does not keep
// every entry); and the book's next save reads back as what it holds.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "FuzzContract.h"
#include "app/model/OnboardingProgress.h"
#include "client/StoredConsumerSession.h"
#include "input/ShortcutCombo.h"
#include "support/Files.h"
#include "support/JsonFields.h"
#include "support/Log.h"
#include "vocabulary/VocabularyBook.h"
#include "vocabulary/WordSync.h"
#include "voice/TextRecord.h"

using namespace velmora;
namespace fs = std::filesystem;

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

class Silence final : public LogSink {
public:
    void write(const LogRecord&) override { }
};

// This process's own folder, removed when it ends.
const fs::path& bookFolder()
{
    static const fs::path folder = [] {
        setLogSink(std::make_shared<Silence>());
        const auto path = fs::temp_directory_path() / ("velmora-fuzz-book-" + std::to_string(::getpid()));
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("velmora-fuzz-book-" + std::to_string(::getpid())), ignored);
        });
        return path;
    }();
    return folder;
}

void openBook(std::string_view text)
{
    const auto& folder = bookFolder();
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto file = folder / "vocabulary.json";
    auto aside = file;
    aside += ".unreadable";
    writeFileAtomically(file, text);

    std::optional<std::vector<VocabularyEntry>> decoded;
    try {
        decoded = VocabularyBook::decode(text);
    } catch (const JsonDecodeError&) {
    }
    const VocabularyClock clock = [] { return VocabularyDate{std::chrono::seconds{1'700'000'000}}; };
    VocabularyBook book{file, clock};

    const bool keptWhole = decoded && decoded->size() <= VocabularyBook::kMaxEntries;
    if (decoded) {
        auto expected = *decoded;
        if (expected.size() > VocabularyBook::kMaxEntries)
            expected.resize(VocabularyBook::kMaxEntries);
        fuzz::expect(book.entries() == expected, "the book is not the file's first entries");
    } else {
        fuzz::expect(book.entries().empty(), "a book that does not decode was not left empty");
    }
    const auto& kept = keptWhole ? file : aside;
    fuzz::expect(readFileIfExists(kept) == std::string{text}, "the file's bytes were not kept");
    fuzz::expect(keptWhole || !fs::exists(file), "a file the book does not keep whole stayed in its place");

    if (book.entries().empty())
        return;
    book.setMastered(!book.entries().front().mastered, book.entries().front().id);
    const auto saved = readFileIfExists(file);
    fuzz::expect(saved && VocabularyBook::decode(*saved) == book.entries(), "the saved book does not read back");
    if (!keptWhole)
        fuzz::expect(readFileIfExists(aside) == std::string{text}, "a save wrote over the moved file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto selector = input.byte();
    const auto kind = selector % 6;
    const auto text = input.rest();
    if (selector >= 250) {
        openBook(text);
        return 0;
    }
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

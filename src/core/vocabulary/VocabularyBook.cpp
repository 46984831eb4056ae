/*
 * Keeps a user's saved words as a list, newest first, and mirrors it to one JSON file per account.
 * Construction loads the file; add, setMastered and remove change the list in memory, write the
 * whole file again and undo the change if the write throws. A file that cannot be read or decoded
 * is renamed before a save can replace it, and if that fails the book drops its path and works in
 * memory. Long sentences are cut by user-perceived characters, which ICU finds.
 */
#include "vocabulary/VocabularyBook.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "identity/ApplicationIdentity.h"
#include "support/Files.h"
#include "support/JsonFields.h"
#include "support/Log.h"
#include "support/Unicode.h"

namespace velmora {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr auto kRecord = "VocabularyBook";

// One user-perceived character: its text, the text lower-cased for the case-blind search
// and whether it counts as white space (by its first code point, line breaks included).
struct Grapheme {
    std::string text;
    std::string folded;
    bool whiteSpace = false;
};

// ICU works on UTF-16, so the text is converted once, split there, and each piece is turned back
// into UTF-8. Empty text returns before a break iterator is made.
std::vector<Grapheme> graphemes(std::string_view utf8)
{
    std::vector<Grapheme> result;
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece{utf8.data(), static_cast<int32_t>(utf8.size())});
    if (text.isEmpty())
        return result;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> breaks{
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
    if (U_FAILURE(status) || !breaks)
        throw std::runtime_error{"ICU character break iterator unavailable"};
    breaks->setText(text);
    int32_t start = breaks->first();
    // start and end enclose one character in UTF-16 units. For "e" with a combining accent
    // followed by "a", the boundaries are 0, 2 and 3, which gives two characters.
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        Grapheme grapheme;
        text.tempSubStringBetween(start, end).toUTF8String(grapheme.text);
        const auto& piece = grapheme.text;
        // A single byte is ASCII and is lower-cased by arithmetic, sparing the Unicode call for
        // most English text. A carriage return with its line feed is one character of two bytes
        // and takes the other branch.
        if (piece.size() == 1) {
            const auto c = piece.front();
            grapheme.folded = std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else {
            grapheme.folded = lowercased(piece);
        }
        // char32At reads a surrogate pair as one code point, so characters beyond the 16-bit range
        // are judged correctly.
        grapheme.whiteSpace = isWhiteSpace(static_cast<char32_t>(text.char32At(start)));
        result.push_back(std::move(grapheme));
    }
    return result;
}

// The first position of `needle` in `haystack`, comparing lower-cased characters.
std::optional<std::size_t> findIgnoringCase(const std::vector<Grapheme>& haystack, const std::vector<Grapheme>& needle)
{
    // An empty needle counts as not found, not as a match at 0.
    if (needle.empty() || needle.size() > haystack.size())
        return std::nullopt;
    // Compares whole characters, so "e" does not match "é". Word boundaries play no part: "art" is
    // found at 1 in "Party".
    for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        const bool same = std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<std::ptrdiff_t>(at),
            [](const Grapheme& a, const Grapheme& b) { return a.folded == b.folded; });
        if (same)
            return at;
    }
    return std::nullopt;
}

std::string formatDate(VocabularyDate date)
{
    // Rounding down, not towards zero, keeps the time of day positive before 1970: one second
    // before the epoch is day -1 plus 86399 seconds, written as 1969-12-31T23:59:59Z.
    const auto day = floor<days>(date);
    const year_month_day ymd{day};
    const hh_mm_ss time{date - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

// ISO 8601 date-time as the file writes it ("2024-05-01T08:30:00Z"); a fraction of a
// second and a numeric offset are read too, since they are equally valid ISO 8601.
std::optional<VocabularyDate> parseDate(std::string_view text)
{
    std::size_t at = 0;
    // Reads exactly the given number of digits and moves the position on success alone, so "5" is
    // refused where "05" is wanted.
    const auto number = [&](std::size_t digits) -> std::optional<int> {
        if (at + digits > text.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at += digits;
        return value;
    };
    // Steps over the character if it is next and otherwise leaves the position unchanged, which
    // lets the same helper test for optional parts such as the fraction.
    const auto expect = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    const auto y = number(4);
    if (!y || !expect('-'))
        return std::nullopt;
    const auto mo = number(2);
    if (!mo || !expect('-'))
        return std::nullopt;
    const auto d = number(2);
    if (!d || !expect('T'))
        return std::nullopt;
    const auto h = number(2);
    if (!h || !expect(':'))
        return std::nullopt;
    const auto mi = number(2);
    if (!mi || !expect(':'))
        return std::nullopt;
    const auto s = number(2);
    if (!s)
        return std::nullopt;
    // The digits of a fraction are checked and dropped: "08:30:00.75Z" reads as 08:30:00. A point
    // with no digit after it is refused.
    if (expect('.')) {
        const auto fractionStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == fractionStart)
            return std::nullopt;
    }
    int offsetMinutes = 0;
    if (!expect('Z')) {
        const bool ahead = expect('+');
        if (!ahead && !expect('-'))
            return std::nullopt;
        const auto oh = number(2);
        if (!oh || !expect(':'))
            return std::nullopt;
        const auto om = number(2);
        if (!om || *oh > 23 || *om > 59)
            return std::nullopt;
        // Minutes ahead of UTC, negative when behind: "+02:00" gives 120 and "-05:30" gives -330.
        offsetMinutes = (ahead ? 1 : -1) * (*oh * 60 + *om);
    }
    // Anything left after the zone, even a space, makes the whole text invalid.
    if (at != text.size())
        return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // ok() catches dates that do not exist, such as 30 February. A leap second written as 60 is
    // refused too.
    if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    // The offset is subtracted to reach UTC: 10:30:00+02:00 becomes 08:30:00.
    const VocabularyDate utc = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s} - minutes{offsetMinutes};
    // The file writes UTC with a four-digit year: an offset that carries the date out of
    // 0000-9999 would be written in a form no later read accepts.
    const auto utcYear = static_cast<int>(year_month_day{floor<days>(utc)}.year());
    // For example, 9999-12-31T23:30:00-01:00 falls in the year 10000 once converted and is
    // refused.
    if (utcYear < 0 || utcYear > 9999)
        return std::nullopt;
    return utc;
}

// Turns a date that does not parse into an error naming its field. load() catches it, so one bad
// date sets the whole file aside.
VocabularyDate dateField(const JsonFields& fields, std::string_view key)
{
    const auto text = fields.string(key);
    const auto date = parseDate(text);
    if (!date)
        throw fields.error(key, "not an ISO 8601 date-time");
    return *date;
}

// The keys here and in decodeEntry must change together, or books already saved would no longer be
// read back.
nlohmann::json encodeEntry(const VocabularyEntry& entry)
{
    auto contexts = nlohmann::json::array();
    for (const auto& context : entry.contexts) {
        contexts.push_back(JsonObject{}
                               .set("meaning", context.meaning)
                               .set("sentence", context.sentence)
                               .set("translation", context.translation)
                               .json());
    }
    return JsonObject{}
        .set("id", entry.id)
        .set("word", entry.word)
        .set("phonetic", entry.phonetic)
        .set("basicMeaning", entry.basicMeaning)
        .set("contexts", std::move(contexts))
        .set("addedAt", formatDate(entry.addedAt))
        .set("updatedAt", formatDate(entry.updatedAt))
        .set("mastered", entry.mastered)
        .json();
}

// The id is taken as stored and not worked out again from the word, and nothing here checks that
// ids are unique.
VocabularyEntry decodeEntry(const nlohmann::json& json)
{
    const JsonFields fields{json, "VocabularyEntry"};
    VocabularyEntry entry{
        .id = fields.string("id"),
        .word = fields.string("word"),
        .phonetic = fields.string("phonetic"),
        .basicMeaning = fields.string("basicMeaning"),
        .contexts = {},
        .addedAt = dateField(fields, "addedAt"),
        .updatedAt = dateField(fields, "updatedAt"),
        .mastered = fields.boolean("mastered"),
    };
    for (const auto& item : fields.array("contexts")) {
        const JsonFields context{item, "VocabularyContext"};
        entry.contexts.push_back({
            .meaning = context.string("meaning"),
            .sentence = context.string("sentence"),
            .translation = context.string("translation"),
        });
    }
    return entry;
}

std::string compactStamp(VocabularyDate date)
{
    auto text = formatDate(date); // 2024-05-01T08:30:00Z -> 20240501T083000Z
    std::erase(text, '-');
    std::erase(text, ':');
    return text;
}

} // namespace

// Returns fixed literals, so reporting the error needs no memory and cannot throw.
const char* VocabularyError::what() const noexcept
{
    return kind == Kind::invalid ? "vocabulary: invalid entry" : "vocabulary: book full";
}

std::optional<fs::path> VocabularyBook::defaultBase()
{
    return xdgDataHome();
}

// The file name carries a key made from the account ID, which keeps the books of different
// accounts apart.
fs::path VocabularyBook::file(std::string_view accountID, const fs::path& base)
{
    return base / ApplicationIdentity::dataDirectory()
        / ("vocabulary-" + ApplicationIdentity::accountKey(accountID) + ".json");
}

// An empty clock is replaced by the system clock. Both members are set before load() runs, because
// setting a file aside may need the time. Without a file the book lives in memory.
VocabularyBook::VocabularyBook(std::optional<fs::path> file, VocabularyClock clock)
    : m_file(std::move(file)), m_clock(clock ? std::move(clock) : VocabularyClock{[] { return system_clock::now(); }})
{
    load();
}

VocabularyDate VocabularyBook::now() const
{
    // The file stores whole seconds, so times are cut to that here; otherwise an entry would
    // change slightly between saving and loading.
    return floor<seconds>(m_clock());
}

// Ends with either the decoded entries or an empty list, and reports trouble through the log
// instead of throwing. A file that does not exist is a normal start and nothing is moved.
void VocabularyBook::load()
{
    if (!m_file)
        return;
    std::optional<std::string> text;
    try {
        text = readFileIfExists(*m_file);
    } catch (const FileError& error) {
        logDefault(LogCategory::lookup, std::string{"Vocabulary book could not be read: "} + error.what());
        moveAsideUnreadable();
        return;
    }
    if (!text)
        return;
    try {
        // Decodes into a local list, so a failure halfway through leaves the book empty rather
        // than partly filled.
        auto entries = decode(*text);
        if (entries.size() > kMaxEntries) {
            // The oldest go (the list is newest first), but only from the book: the next
            // save would write over them, so the whole file is kept aside first.
            logDefault(LogCategory::lookup,
                "Vocabulary book holds " + std::to_string(entries.size()) + " entries, more than it keeps");
            moveAsideUnreadable();
            entries.resize(kMaxEntries);
        }
        m_entries = std::move(entries);
    } catch (const std::exception& error) {
        logDefault(LogCategory::lookup, std::string{"Vocabulary book does not decode: "} + error.what());
        moveAsideUnreadable();
    }
}

// The user's words must survive whatever happened to the file: it is renamed, never
// deleted and never written over. The usual name is "<file>.unreadable"; when an earlier
// copy holds that name, a unique stamped one. When no rename is possible the book keeps
// to memory, so the next save cannot replace the only copy.
void VocabularyBook::moveAsideUnreadable()
{
    auto aside = *m_file;
    aside += ".unreadable";
    try {
        renameNoReplace(*m_file, aside);
        logDefault(LogCategory::lookup, "Unreadable vocabulary book moved aside to " + aside.filename().string());
        return;
    } catch (const FileError& error) {
        // EEXIST means an earlier copy has the name, and the stamped name below is tried. Other
        // errors would stop that rename as well, so the path is given up here.
        if (error.errorNumber != EEXIST) {
            logDefault(LogCategory::lookup,
                std::string{"Unreadable vocabulary book kept in place, the book stays in memory: "} + error.what());
            // Without a path save() returns at once, which is what keeps the file in place from
            // being replaced.
            m_file.reset();
            return;
        }
    }
    try {
        const auto moved = moveAside(*m_file, compactStamp(now()));
        logDefault(LogCategory::lookup, "Unreadable vocabulary book moved aside to " + moved.filename().string());
    } catch (const FileError& error) {
        logDefault(LogCategory::lookup,
            std::string{"Unreadable vocabulary book kept in place, the book stays in memory: "} + error.what());
        m_file.reset();
    }
}

// Lets errors through, since the methods that change the list rely on the exception to undo their
// change. Does nothing for a book kept in memory.
void VocabularyBook::save() const
{
    if (!m_file)
        return;
    // Encoded before the disk is touched, so a failure to encode leaves the saved file as it was.
    const auto text = encode(m_entries);
    createDirectories(m_file->parent_path(), 0700);
    writeFileAtomically(*m_file, text, 0600);
}

std::optional<VocabularyEntry> VocabularyBook::entry(std::string_view word) const
{
    // Must form the key as add() does, trimmed and then lower-cased, so " Run " finds the entry
    // with the id "run". The result is a copy, and changing it does not change the book.
    const auto key = lowercased(trimWhiteSpace(word));
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == key; });
    if (found == m_entries.end())
        return std::nullopt;
    return *found;
}

// Saves a new word or adds a context to a known one. Either way the list is as before if saving
// throws. For a known word the spelling, phonetic, basic meaning, mastered mark and place in the
// list stay as they are.
VocabularyAddOutcome VocabularyBook::add(std::string_view word, const std::optional<std::string>& phonetic,
    const std::optional<std::string>& basicMeaning, std::string_view meaning, std::string_view sentence,
    std::string_view translation)
{
    const auto trimmedWord = trimWhiteSpace(word);
    const auto trimmedPhonetic = trimWhiteSpace(phonetic.value_or(std::string{}));
    const auto trimmedBasicMeaning = trimWhiteSpace(basicMeaning.value_or(std::string{}));
    const auto trimmedMeaning = trimWhiteSpace(meaning);
    const auto trimmedTranslation = trimWhiteSpace(translation);
    // Checked before the sentence is cut: the cut searches for the word, and a word of
    // any length must not make that search costly.
    if (trimmedWord.empty() || graphemeCount(trimmedWord) > kMaxWordLength
        || (trimmedBasicMeaning.empty() && trimmedMeaning.empty()))
        throw VocabularyError{VocabularyError::Kind::invalid};
    const auto cutSentence = fit(trimWhiteSpace(sentence), trimmedWord);
    // Without a basic meaning the meaning in context becomes the entry's basic meaning,
    // so repeating it in the context would say the same thing twice.
    const VocabularyContext context{
        .meaning = trimmedBasicMeaning.empty() ? std::string{} : trimmedMeaning,
        .sentence = cutSentence,
        .translation = trimmedTranslation,
    };
    // Read once, so a new entry has the same time in addedAt and updatedAt.
    const auto time = now();
    const auto key = lowercased(trimmedWord);

    const auto existing = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == key; });
    if (existing != m_entries.end()) {
        const auto& contexts = existing->contexts;
        // The stored sentence has been cut already, so the new one is compared in its cut form. A
        // repeat changes nothing, not even updatedAt, and the file is not written.
        if (std::any_of(contexts.begin(), contexts.end(), [&](const auto& c) { return c.sentence == cutSentence; }))
            return VocabularyAddOutcome::alreadySaved;
        // A full copy is needed for undoing, because adding a context may also push the oldest one
        // out.
        const auto previous = *existing;
        existing->contexts.push_back(context);
        // Contexts run from oldest to newest, so the surplus goes from the front. Usually that is
        // one; a file that held more than the limit loses the rest here as well.
        if (existing->contexts.size() > kMaxContexts)
            existing->contexts.erase(
                existing->contexts.begin(), existing->contexts.end() - static_cast<std::ptrdiff_t>(kMaxContexts));
        existing->updatedAt = time;
        try {
            save();
        } catch (...) {
            *existing = previous;
            throw;
        }
        return VocabularyAddOutcome::contextAdded;
    }
    // Tested after the search for a known word, so a full book still accepts new contexts for the
    // words it has.
    if (m_entries.size() >= kMaxEntries)
        throw VocabularyError{VocabularyError::Kind::full};
    // New entries go to the front. load() depends on this order when it shortens an oversized list
    // from the end.
    m_entries.insert(m_entries.begin(),
        VocabularyEntry{
            .id = key,
            .word = trimmedWord,
            .phonetic = trimmedPhonetic,
            .basicMeaning = trimmedBasicMeaning.empty() ? trimmedMeaning : trimmedBasicMeaning,
            .contexts = {context},
            .addedAt = time,
            .updatedAt = time,
            .mastered = false,
        });
    try {
        save();
    } catch (...) {
        // The new entry is still the first one, so removing the front restores the list.
        m_entries.erase(m_entries.begin());
        throw;
    }
    return VocabularyAddOutcome::added;
}

// An unknown id is ignored without writing the file. The id must be given in its stored form, as
// it is neither trimmed nor lower-cased here.
void VocabularyBook::setMastered(bool mastered, std::string_view id)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
    if (found == m_entries.end())
        return;
    const auto previous = std::exchange(found->mastered, mastered);
    try {
        save();
    } catch (...) {
        found->mastered = previous;
        throw;
    }
}

void VocabularyBook::remove(std::string_view id)
{
    const auto matches = [&](const VocabularyEntry& e) { return e.id == id; };
    // Leaves early so that an unknown id does not cause the file to be rewritten.
    if (std::none_of(m_entries.begin(), m_entries.end(), matches))
        return;
    // The whole list is kept for undoing, as that restores the order too and also covers several
    // entries with one id.
    auto previous = m_entries;
    std::erase_if(m_entries, matches);
    try {
        save();
    } catch (...) {
        m_entries = std::move(previous);
        throw;
    }
}

// Writes the entries newest first with a blank line between them. An entry is a line with the
// word, two spaces and the phonetic, then the basic meaning, then a dotted line per context with
// its meaning in full-width brackets and the translation indented below. Empty phonetics, context
// meanings and translations leave no trace.
std::string VocabularyBook::exportText() const
{
    std::string text;
    for (const auto& entry : m_entries) {
        if (!text.empty())
            text += "\n\n";
        text += entry.word;
        if (!entry.phonetic.empty())
            text += "  " + entry.phonetic;
        text += "\n" + entry.basicMeaning;
        for (const auto& context : entry.contexts) {
            text += "\n· " + context.sentence;
            if (!context.meaning.empty())
                text += "（" + context.meaning + "）";
            if (!context.translation.empty())
                text += "\n  " + context.translation;
        }
    }
    return text;
}

// Shortens a sentence to at most the limit, keeping a stretch around the first place the word
// occurs and preferring to cut at white space. A sentence within the limit comes back unchanged,
// and when the word is not found the stretch starts at the beginning.
std::string VocabularyBook::fit(std::string_view sentence, std::string_view word)
{
    constexpr auto limit = static_cast<std::ptrdiff_t>(kMaxSentenceLength);
    if (graphemeCount(sentence) <= kMaxSentenceLength) // the usual case, without the costlier split
        return std::string{sentence};
    const auto characters = graphemes(sentence);
    const auto length = static_cast<std::ptrdiff_t>(characters.size());
    const auto wordCharacters = graphemes(word);
    const auto wordLength = static_cast<std::ptrdiff_t>(wordCharacters.size());
    const auto p = static_cast<std::ptrdiff_t>(findIgnoringCase(characters, wordCharacters).value_or(0));
    const auto half = (limit - wordLength) / 2;
    // Centres the window on the word without running past the end. If the limit were 100, a word
    // of 10 at 120 in a sentence of 250 would give half 45 and b = min(75, 150) = 75, so 45
    // characters on either side. At 240 it would give min(195, 150) = 150, the last 100
    // characters. At 20, b is -25 and the window starts at 0.
    const auto b = std::min(p - half, length - limit);
    const auto s = b < 1 ? std::ptrdiff_t{0} : b;
    auto a = s;
    // A window starting inside the sentence may begin in the middle of a word, so the start moves
    // up to the first white space before the searched word, or to that word itself if there is
    // none. The end does not move along, so the result can be shorter than the limit.
    if (b >= 1 && s < p) {
        a = p;
        for (auto i = s; i < p; ++i) {
            if (characters[static_cast<std::size_t>(i)].whiteSpace) {
                a = i;
                break;
            }
        }
    }
    // One past the last character kept. As b is at most length - limit, this never exceeds the
    // length.
    auto e = s + limit;
    if (e < length) {
        // Looks at the first character left out: if it is white space, the last word is whole.
        // Otherwise the end moves back to white space, from 100 to 97 if the space is at 97, but
        // not into the searched word.
        while (!characters[static_cast<std::size_t>(e)].whiteSpace && e > p + wordLength)
            --e;
    }
    std::string window;
    for (auto i = a; i < e; ++i)
        window += characters[static_cast<std::size_t>(i)].text;
    // The start may rest on the white space it was moved to, so the ends are trimmed.
    return trimWhiteSpace(window);
}

// Writes the version beside the entries so that decode() can refuse a layout it does not know. The
// list order is kept as it is, and load() relies on it.
std::string VocabularyBook::encode(const std::vector<VocabularyEntry>& entries)
{
    auto list = nlohmann::json::array();
    for (const auto& entry : entries)
        list.push_back(encodeEntry(entry));
    // nlohmann keeps object members in a sorted map, so every object's keys come out sorted.
    return JsonObject{}.set("entries", std::move(list)).set("version", kFileVersion).encode();
}

// Gives back the complete list or throws: one entry that does not decode refuses the whole text,
// and load() then sets the file aside instead of losing that entry at the next save.
std::vector<VocabularyEntry> VocabularyBook::decode(std::string_view text)
{
    const auto json = parseJson(text);
    const JsonFields fields{json, kRecord};
    const auto version = fields.int64("version");
    // Checked before the entries are read, so a file in another layout is reported by its version
    // and not by some field that happens to differ.
    if (version != kFileVersion)
        throw fields.error("version", "unsupported version " + std::to_string(version));
    std::vector<VocabularyEntry> entries;
    for (const auto& item : fields.array("entries"))
        entries.push_back(decodeEntry(item));
    return entries;
}

} // namespace velmora

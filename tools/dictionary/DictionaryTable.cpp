/*
 * Joins the three sources into one row per headword and stores the rows in a SQLite table. The
 * build indexes the ECDICT rows by key, settles each row's base word, and only then picks
 * phonetics, because that choice compares a row with its lemma. Until the final sort, rows refer
 * to each other by their index in Headwords. Writing is a separate step that fills a temporary
 * file beside the target and renames it into place, so a failure while filling it leaves an
 * earlier database untouched.
 */
#include "DictionaryTable.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "DictionaryRules.h"

namespace velmora::DictionaryTable {
namespace {

// The order of preference when a form has lemmas under several parts of speech: a verb lemma comes
// before a noun lemma wherever they stand in the file. Other labels are ignored.
constexpr std::array<std::string_view, 4> kPartsOfSpeech = {"verb", "noun", "adj", "adv"};

// Closes the database when an error unwinds writeRows; the successful path closes it explicitly to
// check the result.
struct CloseDatabase {
    void operator()(sqlite3* database) const noexcept { sqlite3_close(database); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// The ECDICT rows that make the table, one per key, with what the rules derive from them.
class Headwords {
public:
    // The first row with a key wins. Keys are lower-cased, so "Polish" and "polish" collide and
    // the later one is only counted as a duplicate.
    explicit Headwords(const std::vector<EcdictRow>& rows, DictionaryStatistics& statistics)
    {
        for (const auto& row : rows) {
            auto key = DictionaryRules::headword(row.word);
            if (key.empty())
                continue;
            // The current size is the index this row is about to get, so the insert has to come
            // before the push_backs. The map copies the key, which leaves it intact for the move
            // below.
            if (!m_indexOf.try_emplace(key, m_rows.size()).second) {
                ++statistics.duplicates;
                continue;
            }
            m_rows.push_back(&row);
            m_keys.push_back(std::move(key));
            m_ranks.push_back(DictionaryRules::rank(row.frq, row.bnc));
        }
    }

    [[nodiscard]] std::size_t size() const { return m_rows.size(); }
    [[nodiscard]] const EcdictRow& row(std::size_t index) const { return *m_rows[index]; }
    [[nodiscard]] const std::string& key(std::size_t index) const { return m_keys[index]; }
    [[nodiscard]] int rank(std::size_t index) const { return m_ranks[index]; }
    [[nodiscard]] std::optional<std::size_t> find(const std::string& key) const
    {
        const auto found = m_indexOf.find(key);
        return found == m_indexOf.end() ? std::nullopt : std::optional{found->second};
    }
    // The best-ranked of some rows; the earliest of them on a tie.
    [[nodiscard]] std::size_t bestRanked(const std::vector<std::size_t>& candidates) const
    {
        // The candidates must not be empty, or the end iterator would be dereferenced; lemmas
        // calls this only with lists that hold at least one row.
        return *std::min_element(candidates.begin(), candidates.end(),
            [&](std::size_t a, std::size_t b) { return m_ranks[a] < m_ranks[b]; });
    }

private:
    // Points into the vector given to the constructor, which must outlive this object and stay
    // unchanged. The three vectors run in parallel: one index names the same row in each, and
    // m_indexOf maps a key to it.
    std::vector<const EcdictRow*> m_rows;
    std::vector<std::string> m_keys;
    std::vector<int> m_ranks;
    std::unordered_map<std::string, std::size_t> m_indexOf;
};

// The base word of each row. ECDICT's own "0:" link is right most of the time but has
// faults ("panicked" -> "panick"); WordNet's irregular forms check it, corpus rank settles
// a disagreement, and rows that only appear as another row's inflection get that row.
std::vector<std::optional<std::size_t>> lemmas(const Headwords& words, const DictionarySourceData& sources)
{
    // The reverse of the exchange forms: for each form, the rows that list it. It has to be
    // complete before the second loop, since a form can come before the row that lists it.
    std::unordered_map<std::string, std::vector<std::size_t>> listedBy;
    for (std::size_t index = 0; index < words.size(); ++index) {
        for (auto& form : DictionaryRules::exchangeForms(words.row(index).exchange)) {
            // A row listing its own key must not become its own base word.
            if (form != words.key(index))
                listedBy[form].push_back(index);
        }
    }

    // Links go one step: a base word may have a base word of its own, and the chain is not
    // followed.
    std::vector<std::optional<std::size_t>> result(words.size());
    for (std::size_t index = 0; index < words.size(); ++index) {
        const auto& key = words.key(index);
        std::optional<std::size_t> exchange;
        // A link to the row itself is ignored, and one to a word outside the table gives nothing,
        // as if there were no link.
        if (const auto named = DictionaryRules::exchangeLemma(words.row(index).exchange);
            !named.empty() && named != key)
            exchange = words.find(named);

        std::vector<std::size_t> wordnet;
        if (const auto found = sources.wordnetLemmas.find(key); found != sources.wordnetLemmas.end()) {
            for (const auto partOfSpeech : kPartsOfSpeech) {
                for (const auto& candidate : found->second) {
                    if (candidate.partOfSpeech != partOfSpeech || candidate.lemma == key)
                        continue;
                    // Only lemmas that have a row can be linked, and a lemma found under two parts
                    // of speech is entered once.
                    const auto lemma = words.find(candidate.lemma);
                    if (lemma && std::find(wordnet.begin(), wordnet.end(), *lemma) == wordnet.end())
                        wordnet.push_back(*lemma);
                }
            }
        }

        if (exchange && wordnet.empty()) {
            result[index] = exchange;
        } else if (!exchange && !wordnet.empty()) {
            // With nothing from ECDICT to compare, the part-of-speech order decides, not the rank.
            result[index] = wordnet.front();
        } else if (exchange) {
            // Agreement with one of WordNet's lemmas is enough to keep ECDICT's link, even if
            // another has a better rank.
            if (std::find(wordnet.begin(), wordnet.end(), *exchange) != wordnet.end()) {
                result[index] = exchange;
            } else {
                const auto best = words.bestRanked(wordnet);
                // WordNet has to be strictly better to win: rank 400 against ECDICT's 900 replaces
                // the link, while equal ranks keep ECDICT's.
                result[index] = words.rank(best) < words.rank(*exchange) ? best : *exchange;
            }
        } else if (const auto listing = listedBy.find(key); listing != listedBy.end()) {
            // Reached only when neither source gave a usable lemma.
            result[index] = words.bestRanked(listing->second);
        }
    }
    return result;
}

// Looks up the whole key first and splits it at spaces only when that fails. "ice cream" without
// an entry becomes the one for "ice", a space and the one for "cream"; byWords tells the caller
// which way the result was found.
std::optional<std::string> cmudictPhonetic(const std::string& key, const DictionarySourceData& sources, bool& byWords)
{
    byWords = false;
    if (const auto found = sources.cmudictIpa.find(key); found != sources.cmudictIpa.end())
        return found->second;
    if (key.find(' ') == std::string::npos)
        return std::nullopt;
    // A phrase: its words' pronunciations, only when every word has one.
    std::string joined;
    std::string_view rest{key};
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const auto word = rest.substr(0, space);
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        // Two spaces in a row leave an empty piece, which must not count as a word without a
        // pronunciation.
        if (word.empty())
            continue;
        const auto found = sources.cmudictIpa.find(std::string{word});
        if (found == sources.cmudictIpa.end())
            return std::nullopt;
        if (!joined.empty())
            joined += ' ';
        joined += found->second;
    }
    byWords = true;
    return joined.empty() ? std::nullopt : std::optional{joined};
}

void execute(sqlite3* database, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(database, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before the throw because SQLite allocated the message and it has to
        // be released with sqlite3_free.
        const std::string text = message ? message : sqlite3_errmsg(database);
        sqlite3_free(message);
        throw DictionarySourceError{std::string{"SQLite: "} + text + " in " + sql};
    }
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the value must stay alive and
// unchanged until the statement has run. An empty string still has a non-null data pointer and is
// stored as empty text, not NULL, which the NOT NULL columns would refuse.
void bind(sqlite3* database, sqlite3_stmt* statement, int parameter, const std::string& value)
{
    if (sqlite3_bind_text(statement, parameter, value.data(), static_cast<int>(value.size()), SQLITE_STATIC)
        != SQLITE_OK)
        throw DictionarySourceError{std::string{"SQLite: "} + sqlite3_errmsg(database)};
}

void writeRows(const std::vector<DictionaryRow>& rows, const std::filesystem::path& file)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes ownership before the result is checked, since SQLite usually hands out a handle even
    // when opening fails, and that handle holds the error message.
    std::unique_ptr<sqlite3, CloseDatabase> database{raw};
    if (opened != SQLITE_OK)
        throw DictionarySourceError{
            "cannot create " + file.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory")};
    // A build output written in one go: no journal, no syncs; the caller renames it into place.
    execute(database.get(), "PRAGMA page_size = 4096");
    // Without a journal nothing can be rolled back; after a failure write deletes the partial file
    // instead.
    execute(database.get(), "PRAGMA journal_mode = OFF");
    execute(database.get(), "PRAGMA synchronous = OFF");
    // Without a rowid the key's index is the table: a lookup searches one tree.
    execute(database.get(),
        "CREATE TABLE words(word TEXT NOT NULL PRIMARY KEY, ipa TEXT NOT NULL, meaning TEXT NOT NULL,"
        " lemma TEXT NOT NULL) WITHOUT ROWID");
    // One transaction around the inserts; otherwise each would be committed on its own, which is
    // far slower.
    execute(database.get(), "BEGIN");
    {
        // The inner block finalizes the statement before the close below, because sqlite3_close
        // refuses a database with open statements.
        sqlite3_stmt* rawStatement = nullptr;
        if (sqlite3_prepare_v2(database.get(), "INSERT INTO words(word, ipa, meaning, lemma) VALUES (?, ?, ?, ?)", -1,
                &rawStatement, nullptr)
            != SQLITE_OK)
            throw DictionarySourceError{std::string{"SQLite: "} + sqlite3_errmsg(database.get())};
        const std::unique_ptr<sqlite3_stmt, FinalizeStatement> insert{rawStatement};
        for (const auto& row : rows) {
            bind(database.get(), insert.get(), 1, row.word);
            bind(database.get(), insert.get(), 2, row.ipa);
            bind(database.get(), insert.get(), 3, row.meaning);
            bind(database.get(), insert.get(), 4, row.lemma);
            // A word that occurs twice breaks the primary key and throws here; rows from build
            // have unique words.
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                throw DictionarySourceError{
                    "SQLite: " + std::string{sqlite3_errmsg(database.get())} + " for " + row.word};
            // SQLite rejects new bindings on a statement that has been stepped but not reset.
            sqlite3_reset(insert.get());
        }
    }
    execute(database.get(), "COMMIT");
    // Ownership is released first so the deleter cannot close the handle a second time.
    if (sqlite3_close(database.release()) != SQLITE_OK)
        throw DictionarySourceError{"SQLite: cannot close " + file.string()};
}

} // namespace

std::vector<DictionaryRow> build(const DictionarySourceData& sources, DictionaryStatistics* statistics)
{
    DictionaryStatistics counts;
    const Headwords words{sources.ecdict, counts};
    const auto lemmaOf = lemmas(words, sources);

    // Computed for the whole table up front, since a row's lemma may stand later than the row
    // itself.
    std::vector<std::optional<std::string>> ecdictPhonetics;
    ecdictPhonetics.reserve(words.size());
    for (std::size_t index = 0; index < words.size(); ++index)
        ecdictPhonetics.push_back(DictionaryRules::phonetic(words.row(index).phonetic));

    std::vector<DictionaryRow> rows;
    rows.reserve(words.size());
    for (std::size_t index = 0; index < words.size(); ++index) {
        const auto& key = words.key(index);
        const auto lemma = lemmaOf[index];
        bool byWords = false;
        const auto fromCmudict = cmudictPhonetic(key, sources, byWords);
        const auto& fromEcdict = ecdictPhonetics[index];
        // Some inflected rows carry their lemma's phonetic ("firemen" reads as "fireman"):
        // CMUdict knows the form itself.
        const bool copiedFromLemma = fromEcdict && lemma && ecdictPhonetics[*lemma] == fromEcdict;
        std::string ipa;
        // ECDICT's phonetic is preferred. A copy of the lemma's gives way only when CMUdict has
        // something to replace it; otherwise the copy is kept.
        if (fromEcdict && !(copiedFromLemma && fromCmudict)) {
            ipa = *fromEcdict;
            ++counts.ipaFromEcdict;
        } else if (fromCmudict) {
            ipa = *fromCmudict;
            ++(byWords ? counts.ipaFromCmudictWords : counts.ipaFromCmudict);
        } else {
            ++counts.withoutIpa;
        }
        if (lemma)
            ++counts.withLemma;
        rows.push_back(DictionaryRow{
            .word = key,
            .ipa = std::move(ipa),
            .meaning = DictionaryRules::meaning(words.row(index).translation),
            .lemma = lemma ? words.key(*lemma) : std::string{},
        });
    }
    // This has to follow the loop, as sorting breaks the link between positions and Headwords
    // indices. Keys are unique, so the unstable sort still has just one possible result.
    std::sort(rows.begin(), rows.end(), [](const DictionaryRow& a, const DictionaryRow& b) { return a.word < b.word; });
    counts.rows = static_cast<int>(rows.size());
    if (statistics)
        *statistics = counts;
    return rows;
}

void write(const std::vector<DictionaryRow>& rows, const std::filesystem::path& file)
{
    auto partial = file;
    partial += ".partial";
    // A bare file name has no parent path, and there is no directory to create.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    // A leftover from an interrupted run would already contain the table and make CREATE TABLE
    // fail.
    std::filesystem::remove(partial);
    try {
        writeRows(rows, partial);
        // The database is closed by now, and both names lie in the same directory, so the rename
        // replaces the target without copying data.
        std::filesystem::rename(partial, file);
    } catch (...) {
        // The error_code overload does not throw on a failed removal, so the original exception is
        // the one passed on.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

} // namespace velmora::DictionaryTable

#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// The small English dictionary shipped with the application ("Dictionary/dictionary.sqlite"
// in the resource folder): phonetics, a basic meaning and the base word of an inflected
// form, to enrich what the service answers. The file is opened read-only and never written.
//
// Not safe for concurrent use: one prepared statement serves every query. Its one user,
// the lookup coordinator, reads it only on its `dictionaryReads` strand (a strand of the
// blocking executor), one read at a time and never on the UI thread.
class LocalDictionary {
public:
    struct Entry {
        std::string word; // the key it was found under: trimmed and lower-cased
        std::string phonetic; // may be empty
        std::string meaning; // the row's, or its base word's when the row has none; may be empty
        std::string baseWord; // the lemma of an inflected form, else empty
        bool operator==(const Entry&) const = default;
    };

    // Nothing when the file is missing, unreadable or not a database, or has no `words`
    // table with the expected columns: lookups then run without local enrichment.
    [[nodiscard]] static std::optional<LocalDictionary> open(const std::filesystem::path& file);

    LocalDictionary(LocalDictionary&&) noexcept = default;
    LocalDictionary& operator=(LocalDictionary&& other) noexcept;
    ~LocalDictionary();

    // The entry for a word (UTF-8) looked up trimmed and lower-cased, or nothing when the
    // word is blank or longer than 64 characters, not in the table, has neither phonetic
    // nor meaning, or the database fails to answer.
    [[nodiscard]] std::optional<Entry> entry(std::string_view word);

    // The key a word is looked up under: trimmed of white space and line ends, lower-cased
    // (Unicode's default mapping), at most 64 characters. Nothing for a blank or longer word.
    [[nodiscard]] static std::optional<std::string> normalisedKey(std::string_view word);

    // The SQLite URI `open` opens a file by, with SQLITE_OPEN_READONLY | SQLITE_OPEN_URI:
    // the absolute path, percent-encoded, marked immutable. The shipped file never changes
    // while it is open, so SQLite skips the file locks and change checks of every read.
    [[nodiscard]] static std::string immutableUri(const std::filesystem::path& file);

private:
    struct Row {
        std::string ipa;
        std::string meaning;
        std::string lemma;
    };
    struct CloseDatabase {
        void operator()(sqlite3* database) const noexcept;
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };

    LocalDictionary(
        std::unique_ptr<sqlite3, CloseDatabase> database, std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement);
    [[nodiscard]] std::optional<Row> row(std::string_view key);

    // Declared in this order so that the statement is finalized before the connection closes.
    std::unique_ptr<sqlite3, CloseDatabase> m_database;
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> m_statement;
};

} // namespace velmora

#include "lookup/LocalDictionary.h"

#include <algorithm>
#include <climits>

#include <sqlite3.h>

#include "support/Digest.h"
#include "support/Unicode.h"

namespace velmora {
namespace {

constexpr auto kQuery = "select ipa, meaning, lemma from words where word = ?";
constexpr int kMaxKeyCharacters = 64;

bool isAsciiWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Most looked-up words are plain ASCII: trim and lower-case them without ICU, which
// gives the same key as the Unicode path (every ASCII character is a character of its
// own, except that CR LF is one) for a fraction of its cost.
std::optional<std::string> asciiKey(std::string_view word)
{
    const auto begin = std::find_if_not(word.begin(), word.end(), isAsciiWhiteSpace);
    const auto end = std::find_if_not(word.rbegin(), std::make_reverse_iterator(begin), isAsciiWhiteSpace).base();
    std::string key{begin, end};
    if (key.empty())
        return std::nullopt;
    std::size_t characters = key.size();
    for (std::size_t index = 0; index + 1 < key.size(); ++index) {
        if (key[index] == '\r' && key[index + 1] == '\n')
            --characters;
    }
    if (characters > kMaxKeyCharacters)
        return std::nullopt;
    for (auto& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::optional<std::string> unicodeKey(std::string_view word)
{
    auto key = lowercased(trimWhiteSpace(word));
    if (key.empty())
        return std::nullopt;
    // A character holds at least one code point: only a longer key needs its characters counted.
    const auto codePoints = std::count_if(key.begin(), key.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (codePoints > kMaxKeyCharacters && graphemeCount(key) > kMaxKeyCharacters)
        return std::nullopt;
    return key;
}

std::string column(sqlite3_stmt* statement, int index)
{
    // The text first, then its length: asking for the length first could convert the value twice.
    const auto* text = sqlite3_column_text(statement, index);
    const int bytes = sqlite3_column_bytes(statement, index);
    return text ? std::string{reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)} : std::string{};
}

} // namespace

void LocalDictionary::CloseDatabase::operator()(sqlite3* database) const noexcept
{
    sqlite3_close(database);
}

void LocalDictionary::FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept
{
    sqlite3_finalize(statement);
}

std::string LocalDictionary::immutableUri(const std::filesystem::path& file)
{
    // Everything but unreserved characters and the separators is escaped: a "?" or "#" in
    // a folder name would otherwise start the URI's options, a "%" an escape.
    std::error_code error;
    auto absolute = std::filesystem::absolute(file, error);
    if (error)
        absolute = file;
    std::string uri = "file://";
    for (const char c : absolute.string()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            uri.push_back(c);
        } else {
            uri += '%' + hexEncode(std::string_view{&c, 1}, HexLetters::upper);
        }
    }
    return uri + "?immutable=1";
}

std::optional<LocalDictionary> LocalDictionary::open(const std::filesystem::path& file)
{
    sqlite3* rawDatabase = nullptr;
    const auto uri = immutableUri(file);
    const int opened = sqlite3_open_v2(uri.c_str(), &rawDatabase, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite hands out a connection even when opening fails; it must be closed all the same.
    std::unique_ptr<sqlite3, CloseDatabase> database{rawDatabase};
    if (opened != SQLITE_OK || !database)
        return std::nullopt;
    // A file that is not a database, or lacks the table or a column, fails here.
    sqlite3_stmt* rawStatement = nullptr;
    const int prepared = sqlite3_prepare_v2(database.get(), kQuery, -1, &rawStatement, nullptr);
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement{rawStatement};
    if (prepared != SQLITE_OK || !statement)
        return std::nullopt;
    return LocalDictionary{std::move(database), std::move(statement)};
}

LocalDictionary::LocalDictionary(
    std::unique_ptr<sqlite3, CloseDatabase> database, std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement)
    : m_database(std::move(database)), m_statement(std::move(statement))
{
}

LocalDictionary::~LocalDictionary() = default;

LocalDictionary& LocalDictionary::operator=(LocalDictionary&& other) noexcept
{
    if (this != &other) {
        // A connection with a live statement refuses to close: finalize first.
        m_statement.reset();
        m_database = std::move(other.m_database);
        m_statement = std::move(other.m_statement);
    }
    return *this;
}

std::optional<std::string> LocalDictionary::normalisedKey(std::string_view word)
{
    const bool ascii
        = std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? asciiKey(word) : unicodeKey(word);
}

std::optional<LocalDictionary::Row> LocalDictionary::row(std::string_view key)
{
    auto* statement = m_statement.get();
    if (!statement) // moved from
        return std::nullopt;
    // Reset before each use rather than after: whatever the last query left behind, a row
    // or a failed step, is cleared before the next key is bound.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // Bound with its length, not up to a NUL: "went\0x" must not find "went".
    if (key.size() > static_cast<std::size_t>(INT_MAX)
        || sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return std::nullopt;
    // Anything but a row, a damaged page included, reads as no row.
    if (sqlite3_step(statement) != SQLITE_ROW)
        return std::nullopt;
    return Row{.ipa = column(statement, 0), .meaning = column(statement, 1), .lemma = column(statement, 2)};
}

std::optional<LocalDictionary::Entry> LocalDictionary::entry(std::string_view word)
{
    const auto key = normalisedKey(word);
    if (!key)
        return std::nullopt;
    auto found = row(*key);
    if (!found)
        return std::nullopt;
    const bool inflected = !found->lemma.empty() && found->lemma != *key;
    // An inflected form often has no meaning of its own: borrow its base word's.
    if (found->meaning.empty() && inflected) {
        if (auto base = row(found->lemma))
            found->meaning = std::move(base->meaning);
    }
    if (found->ipa.empty() && found->meaning.empty())
        return std::nullopt;
    return Entry{
        .word = *key,
        .phonetic = std::move(found->ipa),
        .meaning = std::move(found->meaning),
        .baseWord = inflected ? std::move(found->lemma) : std::string{},
    };
}

} // namespace velmora

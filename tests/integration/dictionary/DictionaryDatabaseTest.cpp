// Checks of the dictionary database the build made from resources/dictionary/: the
// coverage and the rows users see most.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "lookup/LocalDictionary.h"

namespace velmora {
namespace {

constexpr auto kDatabase = VELMORA_DICTIONARY_DATABASE;

// A read-only connection for queries LocalDictionary does not make.
class Database {
public:
    // The read-only flag comes without the create flag, so a missing file is not made. The status
    // is not kept: after a failed open count gives -1 and words gives an empty list, which the
    // tests reject.
    Database() { sqlite3_open_v2(kDatabase, &m_database, SQLITE_OPEN_READONLY, nullptr); }
    ~Database() { sqlite3_close(m_database); }
    // The destructor closes the handle, so a copy would close it a second time.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Gives the first column of the first row, or -1 when the query cannot be prepared or yields
    // no row. No count is ever -1, so both the minimum checks and the checks for 0 fail on a
    // broken query.
    [[nodiscard]] long long count(const std::string& sql) const
    {
        sqlite3_stmt* statement = nullptr;
        long long result = -1;
        if (sqlite3_prepare_v2(m_database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int64(statement, 0);
        // Finalizing a null statement does nothing, so this also serves a failed prepare. It has
        // to happen before the connection closes, since sqlite3_close refuses while statements
        // remain.
        sqlite3_finalize(statement);
        return result;
    }

    [[nodiscard]] std::vector<std::string> words() const
    {
        std::vector<std::string> result;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_database, "select word from words", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            result.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* m_database = nullptr;
};

TEST(DictionaryDatabaseTest, CoversTheCommonVocabulary)
{
    const Database database;
    EXPECT_GE(database.count("select count(*) from words where meaning <> ''"), 55'000);
    EXPECT_GE(database.count("select count(*) from words where ipa <> ''"), 50'000);
    EXPECT_GE(database.count("select count(*) from words where lemma <> ''"), 30'000);
}

TEST(DictionaryDatabaseTest, HoldsNoLeftoversOfTheSourceFormat)
{
    const Database database;
    // instr gives a position from 1, or 0 when nothing is found, so it works as a condition. The
    // doubled backslash reaches SQL as a backslash and a letter, the escaped form; char(10) and
    // char(13) look for real line breaks.
    EXPECT_EQ(database.count("select count(*) from words where instr(meaning, '\\n') or instr(meaning, '\\r')"
                             " or instr(meaning, char(10)) or instr(meaning, char(13))"),
        0)
        << "senses are split on the source's escaped line breaks";
    // The four quotes are SQL's way to write a single apostrophe. The plain letter g is refused
    // because the phonetics use the separate IPA sign ɡ.
    EXPECT_EQ(database.count("select count(*) from words where instr(ipa, '/') or instr(ipa, '[') or instr(ipa, ':')"
                             " or instr(ipa, '''') or instr(ipa, 'ә') or instr(ipa, 'g')"),
        0)
        << "phonetics are IPA without slashes or the older notation";
    EXPECT_EQ(
        database.count("select count(*) from words where lemma <> '' and lemma not in (select word from words)"), 0)
        << "every base word has a row";
    // A word that is its own base form must not name itself; LocalDictionary reports no base word
    // for such a row either.
    EXPECT_EQ(database.count("select count(*) from words where lemma = word"), 0);
}

// Lookups go by the normalised key, so a stored word has to equal its own key. A row stored as
// "Apple" would fail here, because its key is "apple". Words that have no key are passed over.
TEST(DictionaryDatabaseTest, EveryKeyIsWhatTheApplicationLooksUp)
{
    const Database database;
    const auto words = database.words();
    // The minimum also keeps the loop below from passing on an empty list.
    ASSERT_GT(words.size(), 90'000u);
    for (const auto& word : words) {
        const auto key = LocalDictionary::normalisedKey(word);
        if (key) {
            ASSERT_EQ(*key, word);
        }
    }
}

TEST(DictionaryDatabaseTest, AnswersCommonWordsAsUsersExpect)
{
    auto dictionary = LocalDictionary::open(kDatabase);
    ASSERT_TRUE(dictionary.has_value()) << kDatabase;
    const struct {
        const char* word;
        const char* meaningHolds;
        const char* baseWord;
    } cases[] = {
        {"apple", "苹果", ""},
        {"Book", "书", ""},
        {"water", "水", ""},
        {"happy", "快乐", ""},
        {"computer", "计算机", ""},
        {"beautiful", "美丽", ""},
        {"friend", "朋友", ""},
        {"went", "go", "go"},
        {"was", "be", "be"},
        {"children", "孩子", "child"},
        {"mice", "老鼠", "mouse"},
        {"better", "好", "good"},
        {"panicked", "恐慌", "panic"},
        {"could", "能", "can"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto entry = dictionary->entry(c.word);
        ASSERT_TRUE(entry.has_value());
        // The meaning only has to contain the expected text, since a row may hold further senses
        // around it, while the base word must match exactly.
        EXPECT_NE(entry->meaning.find(c.meaningHolds), std::string::npos) << entry->meaning;
        EXPECT_EQ(entry->baseWord, c.baseWord);
        EXPECT_FALSE(entry->phonetic.empty());
    }
    EXPECT_EQ(dictionary->entry("apple")->phonetic, "ˈæpl");
    EXPECT_EQ(dictionary->entry("encryption")->phonetic, "enˈkrɪpʃən") << "ECDICT's fragment gives way to CMUdict";
}

} // namespace
} // namespace velmora

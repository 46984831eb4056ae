/*
 * Checks LocalDictionary against small SQLite files made on the spot: how a word becomes a key,
 * how a row and its base word combine into an entry, and which files open at all. makeDatabase
 * writes each database and closes it before LocalDictionary opens the file. The fixture holds one
 * dictionary over a fixed set of rows, while the open tests make their own files in a temporary
 * folder. Damaged, read-only and oddly named files are covered too, as is moving a dictionary that
 * is in use.
 */
#include "lookup/LocalDictionary.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/TempDirectory.h"

namespace velmora {
namespace {

using Entry = LocalDictionary::Entry;

// Makes a database file by running SQL, the way any other tool could have made it.
void makeDatabase(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* database = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on and fails later on
    // the file that was not made.
    ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    char* error = nullptr;
    // One call runs all the statements in the text in order and stops at the first that fails. The
    // message stays null on success, and sqlite3_free accepts that.
    const int status = sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(status, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(database);
}

// The inserts name no columns, so their values must follow this order. Nothing makes a word
// unique, which lets the fixture store "twice" two times.
constexpr auto kSchema = "create table words(word text, ipa text, meaning text, lemma text);";

// 64 characters of two code points each.
std::string decomposed(int characters)
{
    std::string text;
    // Each round adds an e and a combining acute accent, three bytes in UTF-8. decomposed(64) is
    // therefore 64 characters to a reader, but 128 code points and 192 bytes.
    for (int index = 0; index < characters; ++index)
        text += "e\u0301";
    return text;
}

class LocalDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Exactly 64 characters, the longest word that is still queried; the row made from it
        // shows that the limit itself is included.
        const std::string word64(64, 'q');
        makeDatabase(m_folder / "words.sqlite",
            std::string{kSchema} + R"(
            insert into words values ('go', 'ɡəu', 'vi. 去', 'go');
            insert into words values ('went', 'went', '', 'go');
            insert into words values ('gone', 'ɡɔn', 'a. 过去的', 'go');
            insert into words values ('apple', 'ˈæpl', 'n. 苹果', '');
            insert into words values ('quay', 'kiː', '', '');
            insert into words values ('ghost', '', '', 'spook');
            insert into words values ('spook', 'spuːk', '', '');
            insert into words values ('hollow', '', '', 'hole');
            insert into words values ('orphan', 'ˈɔːfən', '', 'nowhere');
            insert into words values ('nulls', NULL, 'n. 空', NULL);
            insert into words values ('ärger', 'ˈɛrɡɐ', 'n. 麻烦', '');
            insert into words values ('straße', 'ˈʃtraːsə', 'n. 街道', '');
            insert into words values ('twice', 'first', 'n. 第一', '');
            insert into words values ('twice', 'second', 'n. 第二', '');
            insert into words values (')"
                + word64 + R"(', 'kjuː', 'n. 长', '');
            insert into words values (')"
                + decomposed(64) + R"(', 'iː', 'n. 长', '');
        )");
        auto dictionary = LocalDictionary::open(m_folder / "words.sqlite");
        // A fatal failure in SetUp keeps the test body from running, so tests may use m_dictionary
        // without checking it.
        ASSERT_TRUE(dictionary.has_value());
        m_dictionary.emplace(std::move(*dictionary));
    }

    // Declared before the dictionary, so the folder is removed only after the dictionary is
    // destroyed.
    testing::TempDirectory m_folder;
    std::optional<LocalDictionary> m_dictionary;
};

// An entry needs a phonetic or a meaning, its own or its base word's. "Went" becomes the key
// "went", whose row has no meaning, so the meaning comes from the row of its lemma "go". "ghost"
// has neither, and "spook" has no meaning to lend, so there is no entry; "orphan" has a phonetic
// and so keeps its entry although its base word is missing.
TEST_F(LocalDictionaryTest, LooksUpTheNormalisedWord)
{
    // Built the same way as in SetUp, so it matches the row stored there.
    const std::string word64(64, 'q');
    const struct {
        const char* why;
        std::string word;
        std::optional<Entry> entry;
    } cases[] = {
        {"a plain row", "apple", Entry{"apple", "ˈæpl", "n. 苹果", ""}},
        {"trimmed and lower-cased; an inflection borrows its base word's meaning", "  Went \n",
            Entry{"went", "went", "vi. 去", "go"}},
        {"an inflection with its own meaning keeps it", "gone", Entry{"gone", "ɡɔn", "a. 过去的", "go"}},
        {"a lemma equal to the key is no base word", "GO", Entry{"go", "ɡəu", "vi. 去", ""}},
        {"a phonetic without meaning or lemma", "quay", Entry{"quay", "kiː", "", ""}},
        {"neither phonetic nor meaning, and a base word without meaning", "ghost", std::nullopt},
        {"neither phonetic nor meaning, and a base word that is missing", "hollow", std::nullopt},
        {"a base word that is missing leaves the meaning empty", "orphan", Entry{"orphan", "ˈɔːfən", "", "nowhere"}},
        {"NULL reads as empty", "nulls", Entry{"nulls", "", "n. 空", ""}},
        {"only the first matching row is read", "twice", Entry{"twice", "first", "n. 第一", ""}},
        {"Unicode white space and capitals", "\u3000ÄRGER\u00A0", Entry{"ärger", "ˈɛrɡɐ", "n. 麻烦", ""}},
        {"lower-casing keeps ß", "Straße", Entry{"straße", "ˈʃtraːsə", "n. 街道", ""}},
        {"a word of 64 characters is queried", word64, Entry{word64, "kjuː", "n. 长", ""}},
        {"a word of 65 characters is not", word64 + "q", std::nullopt},
        {"characters, not code points, are counted", decomposed(64), Entry{decomposed(64), "iː", "n. 长", ""}},
        {"65 such characters are not queried", decomposed(65), std::nullopt},
        {"a word not in the table", "banana", std::nullopt},
        {"a blank word", " \t\r\n", std::nullopt},
        {"an empty word", "", std::nullopt},
        {"a NUL ends no key early", std::string{"apple\0x", 7}, std::nullopt},
        {"malformed UTF-8", "appl\xC3", std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace names the case, since a failure would otherwise show only the two entries.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(m_dictionary->entry(c.word), c.entry);
    }
    // The same statement serves every query, in any order.
    EXPECT_EQ(m_dictionary->entry("apple"), (Entry{"apple", "ˈæpl", "n. 苹果", ""}));
}

TEST(LocalDictionaryKeyTest, TheAsciiShortcutGivesTheSameKeyAsUnicode)
{
    // A trailing no-break space is trimmed away but sends the word down the Unicode path.
    const std::string cases[] = {
        "apple",
        "  Apple\t",
        "\r\nWENT\r\n",
        "a Lot",
        "x\r\ny",
        std::string(64, 'a'),
        std::string(65, 'a'),
        std::string(62, 'a') + "\r\nb",
        std::string(63, 'a') + "\r\nb",
        "\v\f",
        "",
    };
    for (const auto& word : cases) {
        SCOPED_TRACE(word);
        // Two empty results count as equal, so a word over the limit must be refused on both paths
        // and not just on one.
        EXPECT_EQ(LocalDictionary::normalisedKey(word), LocalDictionary::normalisedKey(word + "\u00A0"));
    }
    // The 62 letters, the CR LF pair and the final b make 62 + 1 + 1 = 64 characters, although
    // they are 65 bytes. One more letter makes 65 characters, and the next check expects no key.
    EXPECT_EQ(LocalDictionary::normalisedKey(std::string(62, 'a') + "\r\nb"), std::string(62, 'a') + "\r\nb")
        << "CR LF is one character";
    EXPECT_EQ(LocalDictionary::normalisedKey(std::string(63, 'a') + "\r\nb"), std::nullopt);
}

TEST(LocalDictionaryOpenTest, GivesNoDictionaryForWhatIsNoDictionary)
{
    const testing::TempDirectory folder;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // anything opens the file.
    std::ofstream{folder / "text.sqlite"} << "this is not a database, just some text\n";
    // SQLite takes a file of no length as a valid database without tables, so this one can be
    // refused only for its missing table.
    std::ofstream{folder / "empty.sqlite"};
    // This file has the right columns under another table name, and the next has the right table
    // without the lemma column, so both parts of the schema are put to the test.
    makeDatabase(folder / "other.sqlite", "create table entries(word text, ipa text, meaning text, lemma text);");
    makeDatabase(folder / "columns.sqlite", "create table words(word text, ipa text, meaning text);");
    std::filesystem::create_directory(folder / "folder.sqlite");

    const struct {
        const char* why;
        std::filesystem::path file;
    } cases[] = {
        {"a missing file", folder / "missing.sqlite"},
        {"a missing folder", folder / "Dictionary" / "dictionary.sqlite"},
        {"a text file", folder / "text.sqlite"},
        {"an empty file", folder / "empty.sqlite"},
        {"no words table", folder / "other.sqlite"},
        {"a missing column", folder / "columns.sqlite"},
        {"a folder", folder / "folder.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(LocalDictionary::open(c.file).has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.sqlite")) << "opening never creates the file";
}

TEST(LocalDictionaryOpenTest, ADamagedDatabaseAnswersNothingAndKeepsWorking)
{
    const testing::TempDirectory folder;
    const auto file = folder / "damaged.sqlite";
    // A single transaction holds all the inserts, which spares a commit, and its write to disk,
    // for each of the 20,000 rows.
    std::string sql = std::string{kSchema} + "create index byWord on words(word); begin;";
    for (int index = 0; index < 20'000; ++index)
        sql += "insert into words values ('w" + std::to_string(index)
            + "', 'ipa', '一个相当长的意思，占据更多的页面', '');";
    sql += "commit;";
    makeDatabase(file, sql);
    const auto size = std::filesystem::file_size(file);
    // The size must be large enough for the damage and the cuts below to hit many pages; a tenth
    // of it is still over 10,000 bytes.
    ASSERT_GT(size, 100'000u);
    {
        // Overwrite the second half of the file, index pages and rows alike, with garbage.
        std::fstream bytes{file, std::ios::in | std::ios::out | std::ios::binary};
        // Opening for both reading and writing keeps the existing content, so only the bytes from
        // the middle onwards change.
        bytes.seekp(static_cast<std::streamoff>(size / 2));
        bytes << std::string(size / 2, '\xA5');
    }
    auto dictionary = LocalDictionary::open(file);
    ASSERT_TRUE(dictionary.has_value()) << "the schema on the first page is intact";
    int found = 0;
    // Steps of 97 from 0 to 19,982 make 207 lookups. The bound below is 20,000 / 97 = 206 in whole
    // numbers, so at least two of them must find nothing.
    for (int index = 0; index < 20'000; index += 97) {
        if (dictionary->entry("w" + std::to_string(index)))
            ++found;
    }
    EXPECT_LT(found, 20'000 / 97) << "some rows are lost with the damaged pages";

    // A cut file may or may not still show its schema; either way it is read quietly.
    for (const auto cut : {size / 3, size / 10, std::uintmax_t{100}}) {
        // Each cut shortens the same file further, from a third to a tenth to 100 bytes, which is
        // just SQLite's file header.
        std::filesystem::resize_file(file, cut);
        if (auto truncated = LocalDictionary::open(file)) {
            for (int index = 0; index < 20'000; index += 97)
                (void)truncated->entry("w" + std::to_string(index));
        }
    }
}

TEST(LocalDictionaryOpenTest, NeverWritesTheFile)
{
    const testing::TempDirectory folder;
    const auto file = folder / "words.sqlite";
    makeDatabase(file, std::string{kSchema} + "insert into words values ('apple', 'ˈæpl', 'n. 苹果', '');");
    // Replacing the permissions leaves the owner only the right to read, so opening must not ask
    // for write access.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
    // Taken after the permissions change and before the first open, so only what the dictionary
    // does can move it.
    const auto before = std::filesystem::last_write_time(file);
    {
        // The block ends the dictionary before the checks, so a write made while closing would
        // show as well.
        auto dictionary = LocalDictionary::open(file);
        ASSERT_TRUE(dictionary.has_value()) << "a read-only file opens";
        // The extra parentheses keep the commas between the braces from being read as separate
        // macro arguments.
        EXPECT_EQ(dictionary->entry("apple"), (Entry{"apple", "ˈæpl", "n. 苹果", ""}));
    }
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
    // SQLite puts its rollback journal and write-ahead log beside the database under these
    // suffixes, so neither may have been left behind.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
}

TEST(LocalDictionaryOpenTest, OpensAFileWhateverItsPathHolds)
{
    // The path goes into a URI: characters that mean something there must reach the file.
    const testing::TempDirectory folder;
    // Left unescaped in a URI, "?" would start the query, "#" the fragment, and "%25" would be
    // decoded to "%", each leading to some other path than the folder made here.
    for (const char* name :
        {"plain", "a space", "what?immutable=0", "hash#tag", "per%25cent", "中文 文件夹", "semi;colon&amp"}) {
        SCOPED_TRACE(name);
        const auto inner = folder / name;
        std::filesystem::create_directory(inner);
        makeDatabase(
            inner / "words.sqlite", std::string{kSchema} + "insert into words values ('one', '', 'n. 一', '');");
        auto dictionary = LocalDictionary::open(inner / "words.sqlite");
        ASSERT_TRUE(dictionary.has_value());
        EXPECT_EQ(dictionary->entry("one"), (Entry{"one", "", "n. 一", ""}));
        // A name that does not exist in the same folder must still fail, which shows that the file
        // name at the end of the path counts too.
        EXPECT_FALSE(LocalDictionary::open(inner / "other.sqlite").has_value());
    }
    // A relative path is taken from the working folder, as any other path is.
    const auto previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back right after. The check
    // between is an EXPECT, which lets the test go on to that step even when it fails.
    std::filesystem::current_path(folder / "a space");
    EXPECT_TRUE(LocalDictionary::open("words.sqlite").has_value());
    std::filesystem::current_path(previous);
}

TEST(LocalDictionaryOpenTest, MovesAndReplacesCleanly)
{
    const testing::TempDirectory folder;
    makeDatabase(folder / "one.sqlite", std::string{kSchema} + "insert into words values ('one', '', 'n. 一', '');");
    makeDatabase(folder / "two.sqlite", std::string{kSchema} + "insert into words values ('two', '', 'n. 二', '');");
    auto first = LocalDictionary::open(folder / "one.sqlite");
    auto second = LocalDictionary::open(folder / "two.sqlite");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->entry("one")); // leaves its statement holding a row
    *first = std::move(*second); // the replaced connection must close, not leak
    // The answer must come from the second database only: a statement left over from the replaced
    // connection could still find "one".
    EXPECT_EQ(first->entry("one"), std::nullopt);
    EXPECT_EQ(first->entry("two"), (Entry{"two", "", "n. 二", ""}));
    // The source is itself the result of a move, so the connection and its statement must survive
    // being handed on twice.
    LocalDictionary moved{std::move(*first)};
    EXPECT_EQ(moved.entry("two"), (Entry{"two", "", "n. 二", ""}));
}

} // namespace
} // namespace velmora

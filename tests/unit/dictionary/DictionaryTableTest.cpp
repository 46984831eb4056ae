#include "DictionaryTable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/TempDirectory.h"

namespace velmora {
namespace {

EcdictRow ecdict(std::string word, std::string phonetic, std::string exchange = {}, int frq = 0)
{
    return EcdictRow{.word = std::move(word),
        .phonetic = std::move(phonetic),
        .translation = "义",
        .exchange = std::move(exchange),
        .frq = frq};
}

const DictionaryRow& rowOf(const std::vector<DictionaryRow>& rows, const std::string& word)
{
    for (const auto& row : rows) {
        if (row.word == word)
            return row;
    }
    throw std::runtime_error{"no row " + word};
}

TEST(DictionaryTableTest, ChoosesEachRowsBaseWord)
{
    const DictionarySourceData sources{
        .ecdict = {
            ecdict("go", "gou", "p:went/d:gone", 100),
            ecdict("went", "went", "0:go/1:p"),
            ecdict("mouse", "maus", "", 3000),
            ecdict("mice", "mais"),
            ecdict("panic", "'pænik", "", 5000),
            ecdict("panick", ""),
            ecdict("panicked", "'pænikt", "0:panick/1:p"),
            ecdict("imagine", "i'mædʒin", "", 900),
            ecdict("imagin", ""),
            ecdict("imagines", "i'mædʒinz", "0:imagine/1:3"),
            ecdict("be", "bi:", "p:was", 2),
            ecdict("was", "wɒz", "0:Be/1:p"),
            ecdict("lead", "li:d", "0:lead"),
            ecdict("ghostly", "'ɡəustli", "0:ghostle"),
            ecdict("can", "kæn", "p:could", 50),
            ecdict("cannery", "'kænəri", "p:could", 40000),
            ecdict("could", "kud"),
            ecdict("apple", "'æpl"),
        },
        .wordnetLemmas = {
            {"went", {{"go", "verb"}}},
            {"mice", {{"mouse", "noun"}}},
            {"panicked", {{"panic", "verb"}}},
            {"imagines", {{"imagin", "noun"}}},
            {"was", {{"be", "verb"}}},
            {"ghostly", {{"ghost", "adj"}, {"gone", "noun"}, {"go", "verb"}}},
        },
    };
    const auto rows = DictionaryTable::build(sources);
    const struct {
        const char* why;
        const char* word;
        const char* lemma;
    } cases[] = {
        {"ECDICT and WordNet agree", "went", "go"},
        {"WordNet alone", "mice", "mouse"},
        {"they disagree: the more frequent word wins", "panicked", "panic"},
        {"they disagree and ECDICT's word is more frequent", "imagines", "imagine"},
        {"a lemma in capitals", "was", "be"},
        {"a link to itself is none", "lead", ""},
        {"a link to a missing row falls through to WordNet, verbs first, existing rows only", "ghostly", "go"},
        {"listed as an inflection: the best-ranked lister", "could", "can"},
        {"no link at all", "apple", ""},
        {"a lemma is no inflection of itself", "go", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rowOf(rows, c.word).lemma, c.lemma);
    }
}

TEST(DictionaryTableTest, TakesPhoneticsFromEcdictThenCmudict)
{
    const DictionarySourceData sources{
        .ecdict = {
            ecdict("apple", "'æpl"),
            ecdict("quay", "-'kei"),
            ecdict("gop", ""),
            ecdict("a lot", ""),
            ecdict("a bunch", ""),
            ecdict("fireman", "'faiәmәn"),
            ecdict("firemen", "'faiәmәn", "0:fireman"),
            ecdict("sheepmen", "'ʃi:pmәn", "0:sheepman"),
            ecdict("sheepman", "'ʃi:pmәn"),
        },
        .cmudictIpa = {
            {"apple", "ˈæpəl"}, {"quay", "kiː"}, {"a", "ə"}, {"lot", "lɑːt"}, {"firemen", "ˈfaɪrmən"},
        },
    };
    const auto rows = DictionaryTable::build(sources);
    const struct {
        const char* why;
        const char* word;
        const char* ipa;
    } cases[] = {
        {"ECDICT's own when it passes", "apple", "ˈæpl"},
        {"CMUdict when ECDICT's fails", "quay", "kiː"},
        {"none from either", "gop", ""},
        {"a phrase word by word", "a lot", "ə lɑːt"},
        {"not when a word is missing", "a bunch", ""},
        {"a form that repeats its lemma's phonetic takes CMUdict's", "firemen", "ˈfaɪrmən"},
        {"unless CMUdict lacks the form", "sheepmen", "ˈʃiːpmən"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rowOf(rows, c.word).ipa, c.ipa);
    }
}

TEST(DictionaryTableTest, KeysAreUniqueLowerCaseAndSorted)
{
    DictionaryStatistics statistics;
    const DictionarySourceData sources{
        .ecdict = {
            EcdictRow{.word = "Zebra", .translation = "n. 斑马"},
            EcdictRow{.word = " USA ", .translation = "美国"},
            EcdictRow{.word = "usa", .translation = "second"},
            EcdictRow{.word = "  ", .translation = "blank"},
            EcdictRow{.word = "apple", .translation = "n. 苹果\\n[医] 苹果"},
        },
    };
    const auto rows = DictionaryTable::build(sources, &statistics);
    EXPECT_EQ(rows,
        (std::vector<DictionaryRow>{
            {.word = "apple", .meaning = "n. 苹果"},
            {.word = "usa", .meaning = "美国"},
            {.word = "zebra", .meaning = "n. 斑马"},
        }));
    EXPECT_EQ(statistics.rows, 3);
    EXPECT_EQ(statistics.duplicates, 1);
    EXPECT_EQ(statistics.withoutIpa, 3);
}

TEST(DictionaryTableTest, WritesTheTableTheApplicationQueries)
{
    const testing::TempDirectory folder;
    const auto file = folder / "Dictionary" / "dictionary.sqlite";
    const std::vector<DictionaryRow> rows = {
        {.word = "go", .ipa = "ɡəu", .meaning = "vi. 去"},
        {.word = "went", .ipa = "went", .meaning = "go的过去式", .lemma = "go"},
    };
    DictionaryTable::write({{.word = "old"}}, file);
    DictionaryTable::write(rows, file); // replaces the earlier one

    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  database, "select word, ipa, meaning, lemma from words order by word", -1, &statement, nullptr),
        SQLITE_OK);
    std::vector<DictionaryRow> read;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto text = [&](int column) {
            return std::string{reinterpret_cast<const char*>(sqlite3_column_text(statement, column))};
        };
        read.push_back({text(0), text(1), text(2), text(3)});
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    EXPECT_EQ(read, rows);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));

    EXPECT_THROW(DictionaryTable::write({rows[0], rows[0]}, file), DictionarySourceError) << "a duplicate key";
    EXPECT_TRUE(std::filesystem::exists(file)) << "a failed build leaves the last database in place";
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
}

} // namespace
} // namespace velmora

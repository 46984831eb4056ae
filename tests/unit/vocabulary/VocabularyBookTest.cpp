/*
 * Checks a stored vocabulary list: adding words with their sentences, cutting long sentences,
 * saving after a change, and loading or setting aside what a file holds. The base fixture keeps
 * the book's file two folders below a temporary directory and gives the book a clock that reads a
 * fixture member, so a test moves time by changing that member. Tests of saving open a second book
 * on the same file and compare its entries with the first. Tests that need no disk use a book
 * without a path. The derived fixture puts raw text in place before a book is opened, because
 * opening is the moment the file is read or renamed.
 */
#include "vocabulary/VocabularyBook.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "identity/ApplicationIdentity.h"
#include "support/Files.h"
#include "support/JsonFields.h"
#include "support/TempDirectory.h"
#include "support/Unicode.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::ScopedEnvironment;
using testing::TempDirectory;

// 2023-11-14T22:13:20Z, with a fraction the file cannot keep.
const auto kStart = system_clock::time_point{milliseconds{1'700'000'000'250}};

// Appends whole pieces, so a character made of several bytes stays intact. The letter e with a
// combining accent is three bytes in UTF-8, and 100 copies give 300 bytes but 100 characters.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Masks off the file type bits that stat reports together with the permissions, so the result
// compares directly with an octal value such as 0600. The mask 07777 keeps the set-id and sticky
// bits, so a stray one would fail the comparison too.
mode_t modeOf(const fs::path& path)
{
    // Zero-initialised because EXPECT_EQ records a failed stat without stopping; the function then
    // returns 0 and not an indeterminate value.
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Lists bare names of the direct children only. The order of a directory iterator is unspecified,
// so the names are sorted before a test compares them with a fixed list.
std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator{folder})
        names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class VocabularyBookTest : public ::testing::Test {
protected:
    // The returned function reads m_now at each call, not once here, so a test can open a book and
    // move time afterwards. It captures the fixture, which must outlive the book.
    [[nodiscard]] VocabularyClock clock()
    {
        return [this] { return m_now; };
    }
    // Each call builds a new book from what is on disk at that moment, which is how a test
    // compares memory with the file.
    [[nodiscard]] VocabularyBook open() { return VocabularyBook{m_file, clock()}; }
    [[nodiscard]] static VocabularyBook inMemory() { return VocabularyBook{std::nullopt}; }

    // Phonetic, meanings and translation are the same in each call, so the outcome depends only on
    // the word, the sentence and what the book already holds.
    static VocabularyAddOutcome addWord(VocabularyBook& book, std::string_view word, std::string_view sentence)
    {
        return book.add(word, std::string{"/fəʊ/"}, std::string{"meaning"}, "in context", sentence, "译文");
    }

    // Must stay above the two paths, because members are initialised in declaration order and each
    // path is built from the one before.
    TempDirectory m_folder;
    // Neither folder exists when a test starts, so the first save has to create both.
    fs::path m_data = m_folder / "share" / "Velmora";
    fs::path m_file = m_data / "vocabulary-key.json";
    system_clock::time_point m_now = kStart;
};

// The folder name and the account key both come from ApplicationIdentity, so the test fixes how
// the parts are joined and not what either looks like.
TEST_F(VocabularyBookTest, FileLiesInTheChannelsDataFolderUnderTheAccountKey)
{
    const ScopedEnvironment data{"XDG_DATA_HOME", m_folder.path().string()};
    ASSERT_EQ(VocabularyBook::defaultBase(), m_folder.path());
    EXPECT_EQ(VocabularyBook::file("account-7", *VocabularyBook::defaultBase()),
        m_folder.path() / ApplicationIdentity::dataDirectory()
            / ("vocabulary-" + ApplicationIdentity::accountKey("account-7") + ".json"));
    EXPECT_FALSE(fs::exists(m_folder / ApplicationIdentity::dataDirectory())); // creates nothing
}

// The identifier is the word trimmed and lower-cased, while the stored word is only trimmed: "
// \tShip\n" gives the id "ship" and the word "Ship". The method contains normalises its argument
// the same way, so " SHIP " is found.
TEST_F(VocabularyBookTest, TheWordKeepsItsCaseAndTheIdentifierIsTrimmedLowerCase)
{
    auto book = open();
    EXPECT_EQ(addWord(book, "  \tShip\n", "The Ship sailed."), VocabularyAddOutcome::added);
    ASSERT_EQ(book.entries().size(), 1u);
    EXPECT_EQ(book.entries()[0].id, "ship");
    EXPECT_EQ(book.entries()[0].word, "Ship");
    EXPECT_TRUE(book.contains(" SHIP "));
    EXPECT_EQ(addWord(book, "ship", "A ship came in."), VocabularyAddOutcome::contextAdded);
    ASSERT_EQ(book.entries().size(), 1u);
    // The later spelling "ship" matched by identifier and did not overwrite the first one.
    EXPECT_EQ(book.entries()[0].word, "Ship");
    EXPECT_EQ(book.entries()[0].contexts.size(), 2u);
}

TEST_F(VocabularyBookTest, TheSameSentenceIsAlreadySavedAndWritesNothing)
{
    auto book = open();
    ASSERT_EQ(addWord(book, "ship", "The ship sailed."), VocabularyAddOutcome::added);
    fs::remove(m_file); // any write would bring it back
    // The word differs only in case and the sentence only in its outer spaces; both differences
    // vanish before the comparison, so nothing is new.
    EXPECT_EQ(addWord(book, "Ship", "  The ship sailed. "), VocabularyAddOutcome::alreadySaved);
    EXPECT_FALSE(fs::exists(m_file));
    EXPECT_EQ(addWord(book, "ship", "the ship sailed."), VocabularyAddOutcome::contextAdded); // case counts
    // The file coming back shows that saving still works, so its absence above really means that
    // no save was tried.
    EXPECT_TRUE(fs::exists(m_file));
}

TEST_F(VocabularyBookTest, ASixthSentenceDropsTheOldestAndKeepsThePlace)
{
    auto book = open();
    // The first pass creates the entry and the next four add to it, which brings it to five
    // contexts, the most an entry keeps.
    for (int i = 1; i <= 5; ++i)
        ASSERT_NO_THROW(addWord(book, "ship", "Sentence " + std::to_string(i)));
    // A newer entry goes to the front and pushes ship to index 1, where a move caused by the sixth
    // sentence would show.
    ASSERT_EQ(addWord(book, "boat", "A boat."), VocabularyAddOutcome::added);
    m_now += hours{1};
    EXPECT_EQ(addWord(book, "ship", "Sentence 6"), VocabularyAddOutcome::contextAdded);
    ASSERT_EQ(book.entries().size(), 2u);
    const auto& ship = book.entries()[1];
    EXPECT_EQ(ship.id, "ship"); // adding a context does not move the entry to the front
    ASSERT_EQ(ship.contexts.size(), 5u);
    EXPECT_EQ(ship.contexts.front().sentence, "Sentence 2");
    EXPECT_EQ(ship.contexts.back().sentence, "Sentence 6");
    // Dates are held in whole seconds. kStart ends in .250 s, so comparing with the unrounded time
    // would fail.
    EXPECT_EQ(ship.updatedAt, floor<seconds>(m_now));
    EXPECT_EQ(ship.addedAt, floor<seconds>(kStart));
}

// When a call brings no usable basic meaning, blank text included, its meaning in context takes
// that role and the context's own meaning is stored empty. On a word already present the basic
// meaning is not replaced, so "to send" ends up in neither place.
TEST_F(VocabularyBookTest, WithoutABasicMeaningTheMeaningInContextServesAsIt)
{
    auto book = inMemory();
    ASSERT_EQ(book.add("ship", std::nullopt, std::string{"  "}, "a vessel", "The ship sailed.", ""),
        VocabularyAddOutcome::added);
    const auto& entry = book.entries()[0];
    EXPECT_EQ(entry.basicMeaning, "a vessel");
    EXPECT_EQ(entry.phonetic, "");
    // The outer parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ(entry.contexts[0], (VocabularyContext{.meaning = "", .sentence = "The ship sailed.", .translation = ""}));
    ASSERT_EQ(book.add("ship", std::nullopt, std::nullopt, "to send", "Ship it today.", "今天发货"),
        VocabularyAddOutcome::contextAdded);
    EXPECT_EQ(book.entries()[0].contexts[1].meaning, "");
    EXPECT_EQ(book.entries()[0].basicMeaning, "a vessel"); // the first wording stays
    // With a basic meaning given, the context keeps its own wording. The entry's phonetic stays
    // empty although this call supplies one, since a later add does not fill it in.
    ASSERT_EQ(book.add("ship", std::string{"/ʃɪp/"}, std::string{"new basic"}, "in port", "In port.", ""),
        VocabularyAddOutcome::contextAdded);
    EXPECT_EQ(book.entries()[0].contexts[2].meaning, "in port");
    EXPECT_EQ(book.entries()[0].phonetic, "");
}

// The limit is 100 characters as a reader sees them, not code points or bytes: an accented letter
// made of two code points counts once, so 200 code points pass and 202 fail. A word also needs at
// least one meaning that is not blank.
TEST_F(VocabularyBookTest, RefusesInvalidWordsAndMeanings)
{
    const auto combining = repeated("e\xCC\x81", 100); // 100 characters of two code points each
    const struct {
        const char* why;
        std::string word;
        std::optional<std::string> basicMeaning;
        std::string meaning;
        bool accepted;
    } cases[] = {
        {"both meanings empty", "ship", std::nullopt, "  ", false},
        {"word of only spaces", " \n\t ", std::string{"m"}, "m", false},
        {"empty word", "", std::string{"m"}, "m", false},
        {"101 characters", repeated("a", 101), std::string{"m"}, "", false},
        {"100 characters", repeated("a", 100), std::string{"m"}, "", true},
        {"100 characters of 200 code points", combining, std::string{"m"}, "", true},
        {"101 characters of 202 code points", combining + "e\xCC\x81", std::string{"m"}, "", false},
        {"only the meaning in context", "ship", std::nullopt, "a vessel", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto book = open();
        if (c.accepted) {
            EXPECT_EQ(book.add(c.word, std::nullopt, c.basicMeaning, c.meaning, "s", ""), VocabularyAddOutcome::added);
        } else {
            // Written out instead of using EXPECT_THROW because the kind of the error has to be
            // read as well as its type.
            try {
                (void)book.add(c.word, std::nullopt, c.basicMeaning, c.meaning, "s", "");
                ADD_FAILURE() << "accepted";
            } catch (const VocabularyError& error) {
                EXPECT_EQ(error.kind, VocabularyError::Kind::invalid);
            }
            EXPECT_TRUE(book.entries().empty());
        }
        // Gives each case an empty start. Without it the word accepted in one case would be loaded
        // by the next open, and the check for an empty book after a refusal would fail. Removing a
        // folder that was never created is no error.
        fs::remove_all(m_data);
    }
}

TEST_F(VocabularyBookTest, AFullBookRefusesNewWordsButTakesNewSentences)
{
    auto book = inMemory();
    // Filling the book in memory avoids a save for each of these adds.
    for (std::size_t i = 0; i < VocabularyBook::kMaxEntries; ++i)
        ASSERT_EQ(addWord(book, "word" + std::to_string(i), "s"), VocabularyAddOutcome::added);
    try {
        (void)addWord(book, "another", "s");
        ADD_FAILURE() << "a 501st word was added";
    } catch (const VocabularyError& error) {
        EXPECT_EQ(error.kind, VocabularyError::Kind::full);
    }
    EXPECT_EQ(book.entries().size(), VocabularyBook::kMaxEntries);
    // A new sentence for a known word creates no entry, so the limit on entries does not stop it.
    EXPECT_EQ(addWord(book, "word7", "another sentence"), VocabularyAddOutcome::contextAdded);
}

TEST_F(VocabularyBookTest, FitKeepsShortSentencesAndCutsLongOnesAroundTheWord)
{
    // Ten-character filler words, with the word placed among them: a window cut at white
    // space starts and ends with a whole filler word.
    const auto filler = [](std::size_t words) { return repeated("abcdefghi ", words); };
    const auto cjk = repeated("船", 600); // 600 characters, 1,800 bytes
    // The last row is one character over the limit: 2 + 59 × 10 + 9 = 601. Its window has to begin
    // with a filler word, so the leading "x " is what goes.
    const struct {
        const char* why;
        std::string sentence;
        std::string word;
        std::size_t maxLength;
        bool startsAtFirstCharacter;
    } cases[] = {
        {"2,000 characters, word in the middle", filler(100) + "Vessel " + filler(100), "vessel", 600, false},
        {"word missing: the window starts at the first character", filler(200), "ship", 600, true},
        {"word near the end", filler(199) + "ship", "ship", 600, false},
        {"601 characters", "x " + filler(59) + "ship sail", "ship", 600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto window = VocabularyBook::fit(c.sentence, c.word);
        EXPECT_LE(graphemeCount(window), c.maxLength);
        EXPECT_EQ(window, trimWhiteSpace(window));
        EXPECT_TRUE(window.starts_with("abcdefghi"));
        EXPECT_TRUE(window.ends_with("abcdefghi") || window.ends_with(c.word) || window.ends_with("sail"));
        // Without the word there is nothing to place the window around, so it must be a prefix of
        // the sentence. Otherwise it must hold the word, searched in lower case because the first
        // row writes "Vessel" and looks for "vessel".
        if (c.startsAtFirstCharacter)
            EXPECT_TRUE(c.sentence.starts_with(window));
        else
            EXPECT_NE(lowercased(window).find(c.word), std::string::npos);
        // The window is one unbroken piece of the sentence, with nothing inserted to mark the cut.
        EXPECT_NE(c.sentence.find(window), std::string::npos);
    }
    EXPECT_EQ(VocabularyBook::fit(cjk, "船"), cjk);
    // 59 × 10 + 10 = 600 characters lies exactly on the limit and comes back unchanged.
    const auto exactly600 = filler(59) + "ship sails";
    ASSERT_EQ(graphemeCount(exactly600), 600u);
    EXPECT_EQ(VocabularyBook::fit(exactly600, "ship"), exactly600);
}

TEST_F(VocabularyBookTest, FitCutsOnlyAtWhiteSpaceAndCountsCharactersNotBytes)
{
    // With no white space to cut at, nothing but the word is certain to be whole.
    EXPECT_EQ(VocabularyBook::fit(repeated("x", 1000) + "SHIP" + repeated("y", 1000), "ship"), "SHIP");
    // Each emoji is two code points and eight bytes but one character, so a run of 250 takes 2,000
    // bytes and still fits. A run has no white space inside, so it is kept whole or dropped: the
    // result is one run, a space and the word, 250 + 1 + 4 = 255 characters. The 700 after the
    // word exceed the limit by themselves.
    const auto emoji
        = repeated("👍🏽", 250) + " " + repeated("👍🏽", 250) + " word " + repeated("👍🏽", 700);
    const auto window = VocabularyBook::fit(emoji, "word");
    EXPECT_EQ(window, repeated("👍🏽", 250) + " word");
}

TEST_F(VocabularyBookTest, AddCutsALongSentence)
{
    auto book = inMemory();
    const auto sentence = repeated("abcdefghi ", 100) + "ship " + repeated("abcdefghi ", 100);
    ASSERT_EQ(addWord(book, "ship", sentence), VocabularyAddOutcome::added);
    // The sentence ends in a space, so the expected window is taken from the trimmed text,
    // matching what add stores.
    EXPECT_EQ(book.entries()[0].contexts[0].sentence, VocabularyBook::fit(trimWhiteSpace(sentence), "ship"));
    // The full sentence is found again although only its window was stored, because a new sentence
    // is cut in the same way before it is compared.
    EXPECT_EQ(addWord(book, "ship", sentence), VocabularyAddOutcome::alreadySaved);
}

TEST_F(VocabularyBookTest, TheFileIsCompactSortedWithWholeSecondUtcDates)
{
    {
        // The inner block ends the book's life before the file is read, so the text checked is
        // what remains on disk after the book is gone.
        auto book = open();
        ASSERT_EQ(book.add("Ship", std::string{"/ʃɪp/"}, std::string{"船"}, "a vessel", "The ship.", "船。"),
            VocabularyAddOutcome::added);
    }
    // Fixes the stored form byte for byte: keys in alphabetical order, no white space between
    // tokens, Chinese and phonetic text as plain UTF-8 and not as escapes, and the quarter second
    // of kStart dropped.
    EXPECT_EQ(readFileIfExists(m_file),
        R"({"entries":[{"addedAt":"2023-11-14T22:13:20Z","basicMeaning":"船","contexts":[{"meaning":"a vessel",)"
        R"("sentence":"The ship.","translation":"船。"}],"id":"ship","mastered":false,"phonetic":"/ʃɪp/",)"
        R"("updatedAt":"2023-11-14T22:13:20Z","word":"Ship"}],"version":1})");
    // The list is readable by its owner alone, and so are the folders the save had to create, the
    // parent included.
    EXPECT_EQ(modeOf(m_file), 0600u);
    EXPECT_EQ(modeOf(m_data), 0700u);
    EXPECT_EQ(modeOf(m_data.parent_path()), 0700u);
}

TEST_F(VocabularyBookTest, MemoryEqualsTheFileAfterEveryOperation)
{
    auto book = open();
    ASSERT_NO_THROW(addWord(book, "ship", "One."));
    // Moves the time from .250 to 1.750 seconds past the start, which is stored as 1 second. If
    // memory kept the fraction, the reopened entries would differ from it.
    m_now += milliseconds{1'500};
    ASSERT_NO_THROW(addWord(book, "boat", "Two."));
    ASSERT_NO_THROW(addWord(book, "ship", "Three."));
    book.setMastered(true, "ship");
    EXPECT_EQ(open().entries(), book.entries());
    book.remove("boat");
    EXPECT_EQ(open().entries(), book.entries());
    ASSERT_EQ(book.entries().size(), 1u);
    EXPECT_TRUE(book.entries()[0].mastered);
}

// An identifier that is not in the book makes setMastered and remove return quietly without a
// save. Unlike contains, they take the identifier as stored and do not normalise it.
TEST_F(VocabularyBookTest, UnknownIdentifiersWriteNothing)
{
    auto book = open();
    ASSERT_NO_THROW(addWord(book, "ship", "One."));
    fs::remove(m_file);
    book.setMastered(true, "boat");
    book.setMastered(true, "Ship"); // identifiers compare exactly
    book.remove("boat");
    EXPECT_FALSE(fs::exists(m_file));
    EXPECT_FALSE(book.entries()[0].mastered);
}

TEST_F(VocabularyBookTest, AFailedSaveRestoresTheEntries)
{
    auto book = open();
    ASSERT_NO_THROW(addWord(book, "ship", "One."));
    ASSERT_NO_THROW(addWord(book, "boat", "Two."));
    // Declared as a value so that it is a copy; a reference into the book would be compared with
    // itself below and could not show a change.
    const auto before = book.entries();
    // The folder becomes a file: no save can succeed, not even for root.
    fs::remove_all(m_data);
    writeFileAtomically(m_data, "in the way");
    const struct {
        const char* why;
        std::function<void()> change;
    } cases[] = {
        {"new word", [&] { (void)addWord(book, "oar", "Three."); }},
        {"new context", [&] { (void)addWord(book, "ship", "Four."); }},
        {"mastered", [&] { book.setMastered(true, "ship"); }},
        {"remove", [&] { book.remove("boat"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The error must reach the caller and the change must be undone. The comparison covers the
        // order as well, so a removed entry has to return to its old place.
        EXPECT_THROW(c.change(), FileError);
        EXPECT_EQ(book.entries(), before);
    }
}

// Entries come newest first with an empty line between them and no line break at the end. The cat
// entry shows that an empty phonetic, context meaning or translation is left out together with its
// spacing or brackets.
TEST_F(VocabularyBookTest, ExportsEveryEntryAsPlainText)
{
    auto book = inMemory();
    EXPECT_EQ(book.exportText(), "");
    ASSERT_NO_THROW(book.add("cat", std::nullopt, std::string{"猫"}, "", "A cat.", ""));
    ASSERT_NO_THROW(book.add("ship", std::string{"/ʃɪp/"}, std::string{"船"}, "a vessel", "The ship.", "那艘船。"));
    EXPECT_EQ(book.exportText(),
        "ship  /ʃɪp/\n船\n· The ship.（a vessel）\n  那艘船。"
        "\n\n"
        "cat\n猫\n· A cat.");
}

// Adds ways to put a file in place before a book exists and to find where it was moved.
class VocabularyBookFileTest : public VocabularyBookTest {
protected:
    // Creates the folder itself, because no book has saved yet and the atomic write needs
    // somewhere to put the file.
    void write(std::string_view text)
    {
        createDirectories(m_data);
        writeFileAtomically(m_file, text);
    }
    [[nodiscard]] fs::path aside() const
    {
        auto path = m_file;
        // Appends to the file name. The / operator would instead name something inside the file.
        path += ".unreadable";
        return path;
    }
    // Builds valid file text with identifiers word0, word1 and so on, from front to back. The
    // dates are left unset and come out as 1970-01-01T00:00:00Z, the text the next test searches
    // for.
    static std::string fileWith(std::size_t count)
    {
        std::vector<VocabularyEntry> entries;
        for (std::size_t i = 0; i < count; ++i) {
            const auto id = "word" + std::to_string(i);
            entries.push_back({.id = id, .word = id, .basicMeaning = "m", .contexts = {{.sentence = "s"}}});
        }
        return VocabularyBook::encode(entries);
    }
};

TEST_F(VocabularyBookFileTest, AnUnreadableFileIsMovedAsideAndTheNextSaveWritesVersionOne)
{
    const auto good = fileWith(1);
    // Replaces the 20 characters of the first date only, so one bad date among good ones is enough
    // to reject the file.
    const auto badDate = std::string{good}.replace(good.find("1970-01-01T00:00:00Z"), 20, "1970-01-01 00:00:00");
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"version 2", R"({"entries":[],"version":2})"},
        {"not JSON", "{\"entries\":["},
        {"empty file", ""},
        {"version missing", R"({"entries":[]})"},
        {"version as text", R"({"entries":[],"version":"1"})"},
        {"entry without mastered", R"({"entries":[{"id":"a"}],"version":1})"},
        {"date that is not ISO 8601", badDate},
        {"an array", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write(c.text);
        {
            auto book = open();
            EXPECT_TRUE(book.entries().empty());
            // The rejected text is kept unchanged under the new name, and the usual name stays
            // free until the next save.
            EXPECT_EQ(readFileIfExists(aside()), c.text);
            EXPECT_FALSE(fs::exists(m_file));
            ASSERT_NO_THROW(addWord(book, "ship", "One."));
        }
        const auto stored = parseJson(*readFileIfExists(m_file));
        EXPECT_EQ(stored["version"], 1);
        EXPECT_EQ(open().entries().size(), 1u);
        // Also removes the copy set aside; otherwise the next case would find the plain name taken
        // and its copy would get a dated one.
        fs::remove_all(m_data);
    }
}

TEST_F(VocabularyBookFileTest, AFileThatIsAFolderIsMovedAsideToo)
{
    // The child makes this a folder with content, which shows that it is renamed as a whole and
    // not emptied or deleted.
    fs::create_directories(m_file / "inside");
    auto book = open();
    EXPECT_TRUE(book.entries().empty());
    EXPECT_TRUE(fs::is_directory(aside() / "inside"));
    ASSERT_NO_THROW(addWord(book, "ship", "One."));
    EXPECT_EQ(open().entries().size(), 1u);
}

// The copy takes the first free name: the plain suffix, then the suffix with the clock's time,
// then that with a counter. The clock stands still here, so the third copy meets the second one's
// name and gets "-1".
TEST_F(VocabularyBookFileTest, AnEarlierUnreadableCopyIsNeverReplaced)
{
    write("first broken");
    (void)open();
    write("second broken");
    (void)open();
    write("third broken");
    (void)open();
    EXPECT_EQ(readFileIfExists(aside()), "first broken");
    // The complete listing also shows that no file is left under the usual name. A name sorts
    // before a longer one that begins with it.
    EXPECT_EQ(filesIn(m_data),
        (std::vector<fs::path>{"vocabulary-key.json.unreadable", "vocabulary-key.json.unreadable-20231114T221320Z",
            "vocabulary-key.json.unreadable-20231114T221320Z-1"}));
    EXPECT_EQ(readFileIfExists(m_data / "vocabulary-key.json.unreadable-20231114T221320Z"), "second broken");
    EXPECT_EQ(readFileIfExists(m_data / "vocabulary-key.json.unreadable-20231114T221320Z-1"), "third broken");
}

TEST_F(VocabularyBookFileTest, WhenNothingCanMoveTheFileTheBookKeepsToMemory)
{
    // Every name the move could take is taken.
    write("{\"broken\"");
    writeFileAtomically(aside(), "older copy");
    const auto base = m_file.filename().string() + ".unreadable-20231114T221320Z";
    std::ofstream{m_data / base} << "x";
    // Takes the counters 1 to 999. With the plain and the dated name that makes 1,001 names in
    // use.
    for (int i = 1; i < 1000; ++i)
        std::ofstream{m_data / (base + "-" + std::to_string(i))} << "x";
    auto book = open();
    // Having no path is how the book reports that it works in memory only. Later changes then
    // succeed without writing over the file that could not be moved.
    EXPECT_EQ(book.file(), std::nullopt);
    EXPECT_EQ(addWord(book, "ship", "One."), VocabularyAddOutcome::added);
    book.setMastered(true, "ship");
    EXPECT_EQ(book.entries().size(), 1u);
    EXPECT_EQ(readFileIfExists(m_file), "{\"broken\"");
    EXPECT_EQ(readFileIfExists(aside()), "older copy");
}

// The list runs from newest to oldest, so cutting 520 entries to 500 drops word500 to word519 at
// the back. The full file is set aside first, because the next save writes only the 500 that
// remain.
TEST_F(VocabularyBookFileTest, ALongerListLosesItsOldestEntriesFromTheBookButNotFromTheDisk)
{
    const auto longer = fileWith(520);
    write(longer);
    auto book = open();
    EXPECT_EQ(readFileIfExists(aside()), longer);
    ASSERT_EQ(book.entries().size(), 500u);
    EXPECT_EQ(book.entries().front().id, "word0");
    EXPECT_EQ(book.entries().back().id, "word499");
    book.setMastered(true, "word0");
    EXPECT_EQ(VocabularyBook::decode(*readFileIfExists(m_file)).size(), 500u);
}

TEST_F(VocabularyBookFileTest, ReadsOtherSpellingsOfAnIsoDate)
{
    // The offset is subtracted to reach UTC: 06:13:20 on the 15th at +08:00 is 22:13:20 on the
    // 14th. A fraction is dropped and not rounded, so .999 stays in the same second. 29 February
    // is refused because 2023 is no leap year, and midnight on 1 January of year 0 at +00:01
    // because it falls in the year before.
    const struct {
        const char* text;
        std::int64_t seconds;
        bool valid;
    } cases[] = {
        {"2023-11-14T22:13:20Z", 1'700'000'000, true},
        {"2023-11-14T22:13:20.999Z", 1'700'000'000, true},
        {"2023-11-15T06:13:20+08:00", 1'700'000'000, true},
        {"2023-11-14T21:13:20-01:00", 1'700'000'000, true},
        {"2023-02-29T00:00:00Z", 0, false},
        {"2023-11-14T24:00:00Z", 0, false},
        {"2023-11-14T22:13:20", 0, false},
        {"2023-11-14T22:13:20.Z", 0, false},
        {"2023-11-14T22:13:20Zjunk", 0, false},
        {"1700000000", 0, false},
        // The offset applied must leave a year the file can write back.
        {"0000-01-01T00:00:00Z", -62'167'219'200, true},
        {"9999-12-31T23:59:59Z", 253'402'300'799, true},
        {"0000-01-01T00:01:00+00:01", -62'167'219'200, true},
        {"9999-12-31T23:58:59-00:01", 253'402'300'799, true},
        {"0000-01-01T00:00:00+00:01", 0, false},
        {"9999-12-31T23:59:59-00:01", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes into both dates, so an invalid one makes the whole decode fail.
        const auto text = std::string{R"({"entries":[{"id":"a","word":"a","phonetic":"","basicMeaning":"m",)"}
            + R"("contexts":[],"mastered":true,"addedAt":")" + c.text + R"(","updatedAt":")" + c.text
            + R"("}],"version":1})";
        if (c.valid) {
            const auto entries = VocabularyBook::decode(text);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].addedAt.time_since_epoch().count(), c.seconds);
            // Every date read is written in a form the next start reads back.
            EXPECT_EQ(VocabularyBook::decode(VocabularyBook::encode(entries)), entries);
        } else {
            EXPECT_THROW((void)VocabularyBook::decode(text), JsonDecodeError);
        }
    }
}

TEST_F(VocabularyBookFileTest, ABookWithoutAFileNeverWrites)
{
    auto book = VocabularyBook{std::nullopt, clock()};
    ASSERT_EQ(addWord(book, "ship", "One."), VocabularyAddOutcome::added);
    book.remove("ship");
    // Even the folder is absent after an add and a remove, so neither change prepared for a save.
    EXPECT_FALSE(fs::exists(m_data));
}

} // namespace
} // namespace velmora

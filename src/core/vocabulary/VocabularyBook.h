#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Dates of the book are whole seconds: the file keeps no fractions, and the memory list
// must equal the file after every save.
using VocabularyDate = std::chrono::sys_seconds;
using VocabularyClock = std::function<std::chrono::system_clock::time_point()>;

struct VocabularyContext {
    std::string meaning = {}; // the word's meaning in this sentence; may be empty
    std::string sentence = {}; // at most 600 characters around the word
    std::string translation = {}; // may be empty
    bool operator==(const VocabularyContext&) const = default;
};

struct VocabularyEntry {
    std::string id = {}; // the trimmed word in lower case; unique within a book
    std::string word = {}; // the trimmed word as first saved, case kept
    std::string phonetic = {};
    std::string basicMeaning = {};
    std::vector<VocabularyContext> contexts = {}; // oldest first
    VocabularyDate addedAt = {};
    VocabularyDate updatedAt = {}; // first saved, or last given a new context
    bool mastered = false;
    bool operator==(const VocabularyEntry&) const = default;
};

enum class VocabularyAddOutcome { added, contextAdded, alreadySaved };

// What `add` refuses before touching anything. A failed save is a FileError instead.
class VocabularyError final : public std::exception {
public:
    enum class Kind { invalid, full };
    explicit VocabularyError(Kind kind) : kind(kind) { }
    [[nodiscard]] const char* what() const noexcept override;
    Kind kind;
};

// The signed-in account's saved English words, newest first, mirrored in one JSON file
// ("vocabulary-<account key>.json" in the data folder). Every change is written at once
// and undone in memory when the write fails, so after every successful operation the
// memory list equals the file. Without a file the book lives in memory only (demo mode).
//
// Used on the UI thread only; file reads and writes happen synchronously there.
class VocabularyBook {
public:
    static constexpr std::size_t kMaxEntries = 500;
    static constexpr std::size_t kMaxContexts = 5;
    static constexpr std::size_t kMaxWordLength = 100; // user-perceived characters
    static constexpr std::size_t kMaxSentenceLength = 600; // user-perceived characters
    static constexpr int kFileVersion = 1;

    // The per-user data folder ($XDG_DATA_HOME); kept optional for callers that must
    // cope with a desktop that has none.
    [[nodiscard]] static std::optional<std::filesystem::path> defaultBase();
    // base / the channel's data directory / "vocabulary-" + account key + ".json".
    // Creates nothing.
    [[nodiscard]] static std::filesystem::path file(std::string_view accountID, const std::filesystem::path& base);

    // Loads the file at once and never fails. A file that cannot be read, does not
    // decode or has another version is moved aside (never over an earlier copy) and the
    // book starts empty; when even that move fails, the book stays in memory only and
    // never writes over the file it could not read. A file of more than 500 entries is
    // moved aside the same way, and the book keeps its newest 500.
    explicit VocabularyBook(std::optional<std::filesystem::path> file, VocabularyClock clock = {});

    [[nodiscard]] const std::vector<VocabularyEntry>& entries() const noexcept { return m_entries; }
    // The file this book writes; absent when it lives in memory only.
    [[nodiscard]] const std::optional<std::filesystem::path>& file() const noexcept { return m_file; }

    // The entry of the word, trimmed and lower-cased; absent when none.
    [[nodiscard]] std::optional<VocabularyEntry> entry(std::string_view word) const;
    [[nodiscard]] bool contains(std::string_view word) const { return entry(word).has_value(); }

    // Saves a word with the sentence it was met in. Throws VocabularyError (nothing
    // changes) or the FileError of a failed save (the entries are restored).
    VocabularyAddOutcome add(std::string_view word, const std::optional<std::string>& phonetic,
        const std::optional<std::string>& basicMeaning, std::string_view meaning, std::string_view sentence,
        std::string_view translation);

    // An identifier not in the book does nothing. Throw the FileError of a failed save,
    // after restoring the entries.
    void setMastered(bool mastered, std::string_view id);
    void remove(std::string_view id);

    // The whole book as plain text; the empty string for an empty book.
    [[nodiscard]] std::string exportText() const;

    // The sentence cut to at most 600 characters around the first occurrence of the word
    // (ignoring case), at white space where the text allows.
    [[nodiscard]] static std::string fit(std::string_view sentence, std::string_view word);

    // The file's text for these entries, and the entries of a file's text. `decode`
    // throws JsonDecodeError for anything but a version 1 book.
    [[nodiscard]] static std::string encode(const std::vector<VocabularyEntry>& entries);
    [[nodiscard]] static std::vector<VocabularyEntry> decode(std::string_view text);

private:
    void load();
    void moveAsideUnreadable();
    void save() const;
    [[nodiscard]] VocabularyDate now() const;

    std::optional<std::filesystem::path> m_file;
    VocabularyClock m_clock;
    std::vector<VocabularyEntry> m_entries;
};

} // namespace velmora

#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lookup/LookupCoordinator.h"
#include "runtime/Published.h"
#include "service/DictionaryItem.h"
#include "system/AppActivation.h"
#include "vocabulary/VocabularyBook.h"

namespace velmora {

// A short message after a vocabulary action; a fresh id per message lets the page tell a
// new message from the same state pushed again.
struct VocabularyMessage {
    enum class Kind {
        added,
        contextAdded,
        alreadySaved,
        full, // the book holds VocabularyBook::kMaxEntries words
        notSaved,
        mastered,
        unmastered,
        removed,
        copied,
    };
    std::string id = {};
    Kind kind = Kind::added;
    std::string word = {}; // of added, contextAdded, alreadySaved and removed
    std::size_t count = 0; // of copied: the words copied
    bool operator==(const VocabularyMessage&) const = default;
};

// A request for the main page to show one of its pages and tabs; a fresh id per request.
struct NavigateRequest {
    std::string id = {};
    std::string page = {};
    std::string tab = {};
    bool operator==(const NavigateRequest&) const = default;
};

// What the vocabulary book needs of the desktop and the rest of the model; each must
// outlive the vocabulary.
struct VocabularyServices {
    std::shared_ptr<AppActivation> activation; // none: the main window is not raised
    // The folder per-account books go under (none: books stay in memory).
    std::function<std::optional<std::filesystem::path>()> base;
    // The lookup whose shown result `addLookup` saves.
    std::shared_ptr<const LookupCoordinator> lookup;
    // Puts a text on the clipboard.
    std::function<void(const std::string&)> copy;
};

// The signed-in account's vocabulary book: its entries as the page lists them, the
// additions from a lookup or a dictionary answer, marking, removing and copying, each
// with its message. UI thread; made by `AppModel::create`.
class Vocabulary {
public:
    Vocabulary(ChangeSignal& changed, VocabularyServices services);
    Vocabulary(const Vocabulary&) = delete;
    Vocabulary& operator=(const Vocabulary&) = delete;

    [[nodiscard]] const Published<std::vector<VocabularyEntry>>& entries() const noexcept { return m_entries; }
    [[nodiscard]] const Published<std::optional<VocabularyMessage>>& message() const noexcept { return m_message; }
    [[nodiscard]] const Published<NavigateRequest>& navigateRequest() const noexcept { return m_navigateRequest; }
    // Raised whenever the entries are published again, also with an equal list.
    [[nodiscard]] std::size_t version() const noexcept { return m_version; }
    // The open book (none while signed out).
    [[nodiscard]] VocabularyBook* book() const noexcept { return m_book.get(); }

    // Opens the account's book: its file under the base when `persistent`, else in memory.
    void open(const std::string& accountID, bool persistent);
    // Closes the book (an account change).
    void close();
    // Shows the vocabulary tab of the main window.
    void show();
    // Saves the lookup's shown result with the lookup's sentence.
    void addLookup();
    void addDictionaryItem(const DictionaryItem& item);
    void setMastered(const std::string& id, bool mastered);
    void remove(const std::string& id);
    // Copies the whole book as text.
    void copyAll();

private:
    void publishEntries();
    void tell(VocabularyMessage::Kind kind, std::string word = {}, std::size_t count = 0);
    // Runs one addition to the book and tells its outcome.
    void add(const std::string& word, const std::function<VocabularyAddOutcome()>& addition);

    VocabularyServices m_services;
    std::unique_ptr<VocabularyBook> m_book;
    std::size_t m_version = 0;
    Published<std::vector<VocabularyEntry>> m_entries;
    Published<std::optional<VocabularyMessage>> m_message;
    Published<NavigateRequest> m_navigateRequest;
};

} // namespace velmora

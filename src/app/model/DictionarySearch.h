#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/ConsumerServiceClient.h"
#include "runtime/Asio.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/DictionaryItem.h"
#include "service/NetworkReachability.h"

namespace velmora {

// The line under the translation box.
struct TranslateNotice {
    enum class Kind { none, offline, failed };
    Kind kind = Kind::none;
    // The text (untrimmed) the last notice was for; it stays when the notice is cleared, so
    // the page can tell whether a notice still belongs to the text in the box.
    std::string source = {};
    bool operator==(const TranslateNotice&) const = default;
};

// The line under the dictionary search box.
struct DictionaryNotice {
    enum class Kind { none, offline, failed, nothingFound };
    Kind kind = Kind::none;
    std::string query = {}; // of `nothingFound`: the trimmed query
    bool operator==(const DictionaryNotice&) const = default;
};

// The text in the translation box and what it became.
struct Translation {
    std::string source = {}; // as the page sent it, untrimmed
    std::string text = {};
    std::string from = {};
    std::string to = {};
    bool operator==(const Translation&) const = default;
};

// The dictionary's answer to one search.
struct DictionaryAnswer {
    std::string id = {}; // fresh per answer
    std::string query = {}; // trimmed
    std::vector<DictionaryItem> items = {};
    bool operator==(const DictionaryAnswer&) const = default;
};

// What the dictionary search and the translation box read of the rest of the model; each
// must outlive the search.
struct DictionarySearchReads {
    const Published<std::optional<ConsumerAccountSnapshot>>& snapshot;
    const Published<bool>& demoMode;
    const Published<std::string>& myLanguage;
    const Published<std::string>& targetLanguage;
    const Generation& accountGeneration;
};

// What the dictionary search asks of the rest of the model.
struct DictionarySearchHooks {
    // The signed-in account's service client (none: signed out).
    std::function<std::shared_ptr<ConsumerServiceClient>()> client;
    // Saves a dictionary entry into the vocabulary book.
    std::function<void(const DictionaryItem&)> addToVocabulary;
};

// The page's dictionary search and translation boxes: the service's answers, their busy
// states and notices, and saving an answer's entry. UI thread; made by `AppModel::create`.
class DictionarySearch : public std::enable_shared_from_this<DictionarySearch> {
public:
    static constexpr std::size_t kMaxTranslationCharacters = 3'000;
    static constexpr std::size_t kMaxDictionaryQueryCharacters = 60;

    [[nodiscard]] static std::shared_ptr<DictionarySearch> create(ChangeSignal& changed, asio::any_io_executor ui,
        std::shared_ptr<NetworkReachability> reachability, DictionarySearchReads reads, DictionarySearchHooks hooks);
    ~DictionarySearch();
    DictionarySearch(const DictionarySearch&) = delete;
    DictionarySearch& operator=(const DictionarySearch&) = delete;

    [[nodiscard]] const Published<bool>& translateAvailable() const noexcept { return m_translateAvailable; }
    [[nodiscard]] const Published<bool>& translateBusy() const noexcept { return m_translateBusy; }
    [[nodiscard]] const Published<TranslateNotice>& translateNotice() const noexcept { return m_translateNotice; }
    [[nodiscard]] const Published<std::optional<Translation>>& translation() const noexcept { return m_translation; }
    [[nodiscard]] const Published<bool>& dictionaryAvailable() const noexcept { return m_dictionaryAvailable; }
    [[nodiscard]] const Published<bool>& dictionaryBusy() const noexcept { return m_dictionaryBusy; }
    [[nodiscard]] const Published<DictionaryNotice>& dictionaryNotice() const noexcept { return m_dictionaryNotice; }
    [[nodiscard]] const Published<std::string>& dictionaryQuery() const noexcept { return m_dictionaryQuery; }
    [[nodiscard]] const Published<std::optional<DictionaryAnswer>>& dictionaryAnswer() const noexcept
    {
        return m_dictionaryAnswer;
    }

    // What the login service offers; the model's service checks set it.
    void setAvailability(bool translate, bool dictionary);
    void translate(const std::string& text);
    void searchDictionary(const std::string& query);
    void closeDictionary();
    // Saves the entry at `index` of the current answer into the vocabulary book.
    void addDictionaryItem(int index);
    // What an account change resets: both boxes, their operations cancelled.
    void accountCleared();

    // Sets a box as if its operations had left it so.
    void setDictionaryForTesting(
        std::string query, bool busy, DictionaryNotice notice, std::optional<DictionaryAnswer> answer)
    {
        m_dictionaryQuery = std::move(query);
        m_dictionaryBusy = busy;
        m_dictionaryNotice = std::move(notice);
        m_dictionaryAnswer = std::move(answer);
    }
    void setTranslationForTesting(std::optional<Translation> translation, bool busy, TranslateNotice notice)
    {
        m_translation = std::move(translation);
        m_translateBusy = busy;
        m_translateNotice = std::move(notice);
    }

private:
    DictionarySearch(ChangeSignal& changed, asio::any_io_executor ui, std::shared_ptr<NetworkReachability> reachability,
        DictionarySearchReads reads, DictionarySearchHooks hooks);

    [[nodiscard]] bool signedIn() const;
    void resetTranslation();
    void clearTranslateNotice();
    [[nodiscard]] bool searchCurrent(Generation::Id account, Generation::Id search, const std::string& query) const;
    static Awaitable<void> runTranslation(std::weak_ptr<DictionarySearch> weak,
        std::shared_ptr<ConsumerServiceClient> client, std::string text, std::string from, std::string to,
        Generation::Id account, std::string source);
    static Awaitable<void> runSearch(std::weak_ptr<DictionarySearch> weak,
        std::shared_ptr<ConsumerServiceClient> client, std::string query, Generation::Id account,
        Generation::Id search);

    asio::any_io_executor m_ui;
    std::shared_ptr<NetworkReachability> m_reachability;
    DictionarySearchReads m_reads;
    DictionarySearchHooks m_hooks;

    Published<bool> m_translateAvailable;
    Published<bool> m_translateBusy;
    Published<TranslateNotice> m_translateNotice;
    Published<std::optional<Translation>> m_translation;
    Published<bool> m_dictionaryAvailable;
    Published<bool> m_dictionaryBusy;
    Published<DictionaryNotice> m_dictionaryNotice;
    Published<std::string> m_dictionaryQuery;
    Published<std::optional<DictionaryAnswer>> m_dictionaryAnswer;

    Task<void> m_translateOperation;
    Task<void> m_dictionaryOperation;
    Generation m_searchGeneration; // one per search; an answer counts only for its own
};

} // namespace velmora

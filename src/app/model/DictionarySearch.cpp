// Dictionary search and translation: the page's search and translation boxes and saving a
// dictionary entry into the vocabulary book.

#include "app/model/AppModel.h"
#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

constexpr std::string_view kOfflineNotice = "没有连接网络。请连上 Wi-Fi 或其他网络后再试。";
constexpr std::string_view kTranslationFailedNotice = "翻译没有完成，请稍后再试。";
constexpr std::string_view kSearchFailedNotice = "查询没有完成，请稍后再试。";

bool longerThan(const std::string& text, std::size_t limit)
{
    return hasMoreGraphemesThan(toUtf16(text), limit);
}

} // namespace

const std::shared_ptr<NetworkReachability>& AppModel::reachability() const
{
    return m_services.reachability ? m_services.reachability : NetworkReachability::shared();
}

// MARK: translation

void AppModel::translate(const std::string& text)
{
    const auto trimmed = trimWhiteSpace(text);
    const auto from = m_myLanguage.get();
    const auto to = m_targetLanguage.get();
    if (!snapshot.get() || m_login->demoMode() || translateBusy || !m_client || trimmed.empty()
        || longerThan(trimmed, kMaxTranslationCharacters))
        return;
    if (!reachability()->online()) {
        translateNotice = std::string{kOfflineNotice};
        translateNoticeSource = text;
        return;
    }
    translateBusy = true;
    translateNotice = std::string{};
    m_translateOperation = Task<void>::spawn(m_services.ui,
        runTranslation(weak_from_this(), m_client, trimmed, from, to, accountGeneration.current(), text));
}

Awaitable<void> AppModel::runTranslation(std::weak_ptr<AppModel> weak, std::shared_ptr<ConsumerServiceClient> client,
    std::string text, std::string from, std::string to, Generation::Id account, std::string source)
{
    std::optional<std::string> translated;
    std::exception_ptr failure;
    try {
        translated = co_await client->translate(text, from, to);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self || !self->accountGeneration.isCurrent(account))
        co_return; // the account clear has reset the box already
    if (translated) {
        self->translation = Translation{.source = source, .text = std::move(*translated), .from = from, .to = to};
        self->translateBusy = false;
        co_return;
    }
    if (isCancellation(failure))
        co_return;
    self->translateNotice = std::string{kTranslationFailedNotice};
    self->translateNoticeSource = source;
    self->translateBusy = false;
}

void AppModel::resetTranslation()
{
    m_translateOperation.cancel();
    translation = std::nullopt;
    translateBusy = false;
    translateNotice = std::string{};
}

// MARK: dictionary search

bool AppModel::dictionarySearchCurrent(Generation::Id account, Generation::Id search, const std::string& query) const
{
    return accountGeneration.isCurrent(account) && m_dictionarySearchGeneration.isCurrent(search)
        && dictionaryQuery.get() == query;
}

void AppModel::searchDictionary(const std::string& text)
{
    const auto query = trimWhiteSpace(text);
    if (!snapshot.get() || m_login->demoMode() || !m_client || query.empty()
        || longerThan(query, kMaxDictionaryQueryCharacters))
        return;
    // A new search replaces a running one; the one it replaces no longer ends the busy state.
    m_dictionaryOperation.cancel();
    const auto search = m_dictionarySearchGeneration.next();
    dictionaryBusy = false;
    dictionaryQuery = query;
    dictionaryAnswer = std::nullopt;
    dictionaryNotice = std::string{};
    if (!reachability()->online()) {
        dictionaryNotice = std::string{kOfflineNotice};
        return;
    }
    dictionaryBusy = true;
    m_dictionaryOperation = Task<void>::spawn(
        m_services.ui, runDictionarySearch(weak_from_this(), m_client, query, accountGeneration.current(), search));
}

Awaitable<void> AppModel::runDictionarySearch(std::weak_ptr<AppModel> weak,
    std::shared_ptr<ConsumerServiceClient> client, std::string query, Generation::Id account, Generation::Id search)
{
    std::optional<std::vector<DictionaryItem>> items;
    std::exception_ptr failure;
    try {
        items = co_await client->dictionary(query);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self || !self->dictionarySearchCurrent(account, search, query))
        co_return;
    if (items) {
        const bool none = items->empty();
        self->dictionaryAnswer = DictionaryAnswer{.id = randomUuid(), .query = query, .items = std::move(*items)};
        if (none)
            self->dictionaryNotice = "没有查到「" + query + "」。可以换个说法，或检查拼写。";
    } else {
        if (isCancellation(failure))
            co_return;
        self->dictionaryNotice = std::string{kSearchFailedNotice};
    }
    // Announcing the answer runs the page's observers; they may have started another search.
    if (self->dictionarySearchCurrent(account, search, query))
        self->dictionaryBusy = false;
}

void AppModel::closeDictionary()
{
    m_dictionaryOperation.cancel();
    m_dictionarySearchGeneration.next();
    dictionaryBusy = false;
    dictionaryAnswer = std::nullopt;
    dictionaryNotice = std::string{};
    dictionaryQuery = std::string{};
}

void AppModel::addDictionaryItem(int index)
{
    if (!m_vocabulary || !dictionaryAnswer.get() || index < 0
        || static_cast<std::size_t>(index) >= dictionaryAnswer->value().items.size())
        return;
    const auto item = dictionaryAnswer->value().items[static_cast<std::size_t>(index)];
    addToVocabulary(item.word, [&] {
        return m_vocabulary->add(item.word, item.phonetic, item.meaning, item.meaning, item.sentence, item.translation);
    });
}

} // namespace velmora

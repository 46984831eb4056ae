// Dictionary search and translation: the page's search and translation boxes and saving a
// dictionary entry into the vocabulary book.

#include "app/model/DictionarySearch.h"

#include <utility>

#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

// Sends translation and dictionary requests to the signed-in account's service client and
// publishes the answers, busy states and notices. Both flows check their input, raise the busy
// state and spawn a coroutine that holds only a weak pointer; after the await it writes its result
// only if the account generation it started with is still current. A translation in progress
// blocks a second one, while a new search cancels and supersedes the running one through its own
// generation. A coroutine that finds itself outdated leaves without touching any state, so whoever
// made it outdated must reset the busy state.
bool longerThan(const std::string& text, std::size_t limit)
{
    return hasMoreGraphemesThan(toUtf16(text), limit);
}

} // namespace

std::shared_ptr<DictionarySearch> DictionarySearch::create(ChangeSignal& changed, asio::any_io_executor ui,
    std::shared_ptr<NetworkReachability> reachability, DictionarySearchReads reads, DictionarySearchHooks hooks)
{
    // The constructor is private, so `make_shared` cannot reach it. Shared ownership is required,
    // because the coroutines get their weak pointer from `weak_from_this`.
    return std::shared_ptr<DictionarySearch>{
        new DictionarySearch{changed, std::move(ui), std::move(reachability), std::move(reads), std::move(hooks)}};
}

DictionarySearch::DictionarySearch(ChangeSignal& changed, asio::any_io_executor ui,
    std::shared_ptr<NetworkReachability> reachability, DictionarySearchReads reads, DictionarySearchHooks hooks)
    : m_ui(std::move(ui)), m_reachability(std::move(reachability)), m_reads(std::move(reads)),
      m_hooks(std::move(hooks)), m_translateAvailable(changed, false), m_translateBusy(changed, false),
      m_translateNotice(changed), m_translation(changed), m_dictionaryAvailable(changed, false),
      m_dictionaryBusy(changed, false), m_dictionaryNotice(changed), m_dictionaryQuery(changed),
      m_dictionaryAnswer(changed)
{
}

DictionarySearch::~DictionarySearch()
{
    m_translateOperation.cancel();
    m_dictionaryOperation.cancel();
}

bool DictionarySearch::signedIn() const
{
    // Demo mode counts as signed out even when a snapshot is present, so no request is sent from
    // it.
    return m_reads.snapshot.get() && !m_reads.demoMode.get();
}

void DictionarySearch::setAvailability(bool translate, bool dictionary)
{
    m_translateAvailable = translate;
    m_dictionaryAvailable = dictionary;
}

void DictionarySearch::accountCleared()
{
    closeDictionary();
    resetTranslation();
}

// MARK: translation

void DictionarySearch::clearTranslateNotice()
{
    m_translateNotice = TranslateNotice{.kind = TranslateNotice::Kind::none, .source = m_translateNotice->source};
}

void DictionarySearch::translate(const std::string& text)
{
    const auto trimmed = trimWhiteSpace(text);
    const auto from = m_reads.myLanguage.get();
    const auto to = m_reads.targetLanguage.get();
    auto client = m_hooks.client ? m_hooks.client() : nullptr;
    // Refusals are silent, and a running translation is kept rather than replaced. The limit
    // applies to the trimmed text, so surrounding blanks do not count towards the 3,000.
    if (!signedIn() || m_translateBusy || !client || trimmed.empty() || longerThan(trimmed, kMaxTranslationCharacters))
        return;
    if (!m_reachability->online()) {
        // Only the notice changes here; an earlier translation stays published.
        m_translateNotice = TranslateNotice{.kind = TranslateNotice::Kind::offline, .source = text};
        return;
    }
    // Raised before the spawn, so that the coroutine's own reset to false is always the later
    // write.
    m_translateBusy = true;
    clearTranslateNotice();
    m_translateOperation = Task<void>::spawn(m_ui,
        runTranslation(
            weak_from_this(), std::move(client), trimmed, from, to, m_reads.accountGeneration.current(), text));
}

Awaitable<void> DictionarySearch::runTranslation(std::weak_ptr<DictionarySearch> weak,
    std::shared_ptr<ConsumerServiceClient> client, std::string text, std::string from, std::string to,
    Generation::Id account, std::string source)
{
    std::optional<std::string> translated;
    std::exception_ptr failure;
    try {
        translated = co_await client->translate(text, from, to);
    } catch (...) {
        // Kept rather than handled here, so that the account check below comes first for failures
        // as well as answers.
        failure = std::current_exception();
    }
    // Locked only after the await, so a request in flight does not keep the object alive.
    const auto self = weak.lock();
    if (!self || !self->m_reads.accountGeneration.isCurrent(account))
        co_return; // the account clear has reset the box already
    if (translated) {
        // The text is published before the busy state drops, so an observer that sees the box idle
        // finds the answer in place.
        self->m_translation = Translation{.source = source, .text = std::move(*translated), .from = from, .to = to};
        self->m_translateBusy = false;
        co_return;
    }
    // A cancellation is no failure to show; `resetTranslation` lowers the busy state itself after
    // cancelling.
    if (isCancellation(failure))
        co_return;
    self->m_translateNotice = TranslateNotice{.kind = TranslateNotice::Kind::failed, .source = source};
    self->m_translateBusy = false;
}

void DictionarySearch::resetTranslation()
{
    m_translateOperation.cancel();
    m_translation = std::nullopt;
    m_translateBusy = false;
    clearTranslateNotice();
}

// MARK: dictionary search

bool DictionarySearch::searchCurrent(Generation::Id account, Generation::Id search, const std::string& query) const
{
    // The query alone is not enough: searching the same word twice gives equal queries but
    // different generations, and only the second answer counts.
    return m_reads.accountGeneration.isCurrent(account) && m_searchGeneration.isCurrent(search)
        && m_dictionaryQuery.get() == query;
}

void DictionarySearch::searchDictionary(const std::string& text)
{
    const auto query = trimWhiteSpace(text);
    auto client = m_hooks.client ? m_hooks.client() : nullptr;
    // Checked before anything is cancelled, so an empty or overlong query leaves the running
    // search and the shown answer alone.
    if (!signedIn() || !client || query.empty() || longerThan(query, kMaxDictionaryQueryCharacters))
        return;
    // A new search replaces a running one; the one it replaces no longer ends the busy state.
    m_dictionaryOperation.cancel();
    const auto search = m_searchGeneration.next();
    m_dictionaryBusy = false;
    // Must be set before the spawn, because `searchCurrent` compares the coroutine's query with
    // it.
    m_dictionaryQuery = query;
    m_dictionaryAnswer = std::nullopt;
    m_dictionaryNotice = DictionaryNotice{};
    // Unlike in `translate`, the old answer is already gone here, so an offline search shows the
    // new query with no answer.
    if (!m_reachability->online()) {
        m_dictionaryNotice = DictionaryNotice{.kind = DictionaryNotice::Kind::offline};
        return;
    }
    m_dictionaryBusy = true;
    m_dictionaryOperation = Task<void>::spawn(
        m_ui, runSearch(weak_from_this(), std::move(client), query, m_reads.accountGeneration.current(), search));
}

Awaitable<void> DictionarySearch::runSearch(std::weak_ptr<DictionarySearch> weak,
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
    if (!self || !self->searchCurrent(account, search, query))
        co_return;
    if (items) {
        // Read before the move below, which takes the entries away.
        const bool none = items->empty();
        // An empty result is still published as an answer, with the notice added to it.
        self->m_dictionaryAnswer = DictionaryAnswer{.id = randomUuid(), .query = query, .items = std::move(*items)};
        if (none)
            self->m_dictionaryNotice = DictionaryNotice{.kind = DictionaryNotice::Kind::nothingFound, .query = query};
    } else {
        if (isCancellation(failure))
            co_return;
        self->m_dictionaryNotice = DictionaryNotice{.kind = DictionaryNotice::Kind::failed};
    }
    // Announcing the answer runs the page's observers; they may have started another search.
    if (self->searchCurrent(account, search, query))
        self->m_dictionaryBusy = false;
}

void DictionarySearch::closeDictionary()
{
    m_dictionaryOperation.cancel();
    // Outdates a request that had already finished when the cancel came, so its late answer is
    // dropped.
    m_searchGeneration.next();
    m_dictionaryBusy = false;
    m_dictionaryAnswer = std::nullopt;
    m_dictionaryNotice = DictionaryNotice{};
    m_dictionaryQuery = std::string{};
}

void DictionarySearch::addDictionaryItem(int index)
{
    const auto& answer = m_dictionaryAnswer.get();
    // The index is checked against the answer shown now: with three entries, 0 to 2 pass, and -1
    // or 3 does nothing.
    if (!answer || index < 0 || static_cast<std::size_t>(index) >= answer->items.size() || !m_hooks.addToVocabulary)
        return;
    // Copied, because the hook may lead to the answer being replaced, which would leave a
    // reference into it dangling.
    const auto item = answer->items[static_cast<std::size_t>(index)];
    m_hooks.addToVocabulary(item);
}

} // namespace velmora

/*
 * Records each merge request before holding or answering it, and plays the peer with an in-memory
 * word list merged by id.
 */
#include "support/FakeWordSyncService.h"

#include <algorithm>
#include <utility>

namespace velmora::testing {

Awaitable<WireWordList> FakeWordSyncService::mergeWords(std::vector<WireWord> words)
{
    m_requests.push_back(std::move(words));
    co_return co_await m_merges.hold();
}

void FakeWordSyncService::respondWith(Responder responder)
{
    if (!responder) {
        // An empty responder is passed on as empty: wrapped in the lambda below it would count as
        // set and throw when called.
        m_merges.respondWith({});
        return;
    }
    // Each merge is recorded before it is held or answered: the last request is its own.
    m_merges.respondWith([this, responder = std::move(responder)] { return responder(m_requests.back()); });
}

WireWordList WordListServer::merge(const std::vector<WireWord>& words)
{
    for (const auto& word : words)
        put(word);
    // Rises once per merge, however many words it brings; a direct put leaves it unchanged.
    ++m_revision;
    return {.revision = m_revision, .words = m_words};
}

void WordListServer::put(WireWord word)
{
    const auto found = std::find_if(m_words.begin(), m_words.end(), [&](const auto& w) { return w.id == word.id; });
    // A tie goes to the incoming record: over a stored updatedAt of 5, 5 replaces and 4 is
    // dropped.
    if (found == m_words.end())
        m_words.push_back(std::move(word));
    else if (word.updatedAt >= found->updatedAt)
        *found = std::move(word);
}

} // namespace velmora::testing

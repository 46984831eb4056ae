#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "support/HeldCalls.h"
#include "vocabulary/WordSyncService.h"

namespace velmora::testing {

// A word-list service driven by the test. Each merge waits until the test answers or
// fails it (oldest first), unless a responder is set, which answers at once; a cancelled
// merge ends with Cancelled. Every request is recorded. Replies reach the awaiting task
// through its executor, as a real client's would. Used on the test's thread only.
class FakeWordSyncService final : public WordSyncService {
public:
    using Responder = std::function<WireWordList(const std::vector<WireWord>&)>;

    [[nodiscard]] Awaitable<WireWordList> mergeWords(std::vector<WireWord> words) override;

    void answer(WireWordList reply) { m_merges.answer(std::move(reply)); }
    void fail(std::exception_ptr error) { m_merges.fail(std::move(error)); }
    template <typename Error> void fail(Error error) { fail(std::make_exception_ptr(std::move(error))); }
    // Answers every later request at once with the responder's reply; empty: hold them.
    void respondWith(Responder responder);

    [[nodiscard]] const std::vector<std::vector<WireWord>>& requests() const { return m_requests; }
    [[nodiscard]] std::size_t pending() const { return m_merges.pending(); }

private:
    std::vector<std::vector<WireWord>> m_requests;
    HeldCalls<WireWordList> m_merges{"mergeWords"};
};

// The service's side of a merge, enough to play a peer in tests: the newer record of
// each identifier wins, tombstones are kept, and every merge raises the revision.
class WordListServer {
public:
    [[nodiscard]] WireWordList merge(const std::vector<WireWord>& words);
    [[nodiscard]] const std::vector<WireWord>& words() const { return m_words; }
    void put(WireWord word); // a change made on another device
    [[nodiscard]] std::int64_t revision() const { return m_revision; }

private:
    std::int64_t m_revision = 0;
    std::vector<WireWord> m_words;
};

} // namespace velmora::testing

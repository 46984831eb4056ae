#include "support/FakeWordSyncService.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

namespace velmora::testing {

Awaitable<WireWordList> FakeWordSyncService::mergeWords(std::vector<WireWord> words)
{
    m_requests.push_back(std::move(words));
    const auto home = co_await asio::this_coro::executor;
    if (m_responder) {
        auto reply = m_responder(m_requests.back());
        co_return reply;
    }
    // Like a real request, a cancelled merge ends at once with Cancelled.
    const auto initiation = [this, home](Handler handler) {
        const auto id = ++m_nextId;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([this, id, alive = std::weak_ptr{m_alive}](asio::cancellation_type) {
                if (!alive.lock())
                    return;
                const auto found
                    = std::find_if(m_pending.begin(), m_pending.end(), [id](const Pending& p) { return p.id == id; });
                if (found == m_pending.end())
                    return;
                auto pending = std::move(*found);
                m_pending.erase(found);
                detail::postCompletion(
                    std::move(pending.handler), pending.home, std::make_exception_ptr(Cancelled{}), WireWordList{});
            });
        }
        m_pending.push_back({id, std::move(handler), home});
    };
    auto token = detail::awaitableToken();
    co_return co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
        void(std::exception_ptr, WireWordList)>(initiation, token);
}

void FakeWordSyncService::answer(WireWordList reply)
{
    complete(nullptr, std::move(reply));
}

void FakeWordSyncService::fail(std::exception_ptr error)
{
    complete(std::move(error), {});
}

void FakeWordSyncService::complete(std::exception_ptr error, WireWordList reply)
{
    if (m_pending.empty())
        throw std::logic_error{"no merge is waiting for an answer"};
    auto pending = std::move(m_pending.front());
    m_pending.pop_front();
    asio::get_associated_cancellation_slot(pending.handler).clear();
    detail::postCompletion(std::move(pending.handler), pending.home, std::move(error), std::move(reply));
}

WireWordList WordListServer::merge(const std::vector<WireWord>& words)
{
    for (const auto& word : words)
        put(word);
    ++m_revision;
    return {.revision = m_revision, .words = m_words};
}

void WordListServer::put(WireWord word)
{
    const auto found = std::find_if(m_words.begin(), m_words.end(), [&](const auto& w) { return w.id == word.id; });
    if (found == m_words.end())
        m_words.push_back(std::move(word));
    else if (word.updatedAt >= found->updatedAt)
        *found = std::move(word);
}

} // namespace velmora::testing
